#pragma once
// Whether a kept-alive connection on which nothing has been sent yet is of no more
// use: the peer has closed it, the socket failed, or bytes came that no request
// asked for. Looks without waiting and without taking anything from the socket.

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

inline bool IdleSocketGone(int fd)
{
    pollfd p{};
    p.fd = fd;
    p.events = POLLIN;
    if (::poll(&p, 1, 0) <= 0)
        return false;
    if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
        return true;
    char c = 0;
    const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    // Closed (0), failed, or unasked bytes.
    return !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}
