#include "server/callpool.h"

#include <boost/asio/post.hpp>

#include <utility>

TCallPool::TCallPool(int threads)
    : m_threads(threads > 0 ? threads : 0),
      m_pool(m_threads > 0 ? std::make_unique<boost::asio::thread_pool>(static_cast<std::size_t>(m_threads)) : nullptr)
{}

TCallPool::~TCallPool()
{
    if (m_pool)
        m_pool->join();
}

void TCallPool::Post(std::function<void()> task)
{
    if (m_pool)
        boost::asio::post(*m_pool, std::move(task));
    else
        task();
}
