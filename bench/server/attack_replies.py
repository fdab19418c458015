#!/usr/bin/env python3
"""Replies held, against a running server on 127.0.0.1 (its pid for the memory figures):
32 imports at once of a ~900 KB trial balance whose every line is faulty (the refusal's
size and the server's VmHWM/VmRSS after), then 100 connections that send it and never
read their replies (the server's memory and /health's counters 8 s later). Loopback only;
the server must run without a token.
    attack_replies.py PORT PID
"""
import base64, json, socket, sys, threading, time, urllib.request
port=int(sys.argv[1]); pid=sys.argv[2]
lines=["conta;saldo_anterior;debitos;creditos;saldo_atual"]
while sum(len(l)+1 for l in lines) < 700_000:
    lines.append("999;0,00;0,00;0,00;0,00")
body=json.dumps({"jsonrpc":"2.0","method":"importBalancete","params":["01",2015,base64.b64encode(("\n".join(lines)+"\n").encode()).decode()],"id":1}).encode()
print("faulty lines", len(lines)-1, "request bytes", len(body))
def rss():
    for l in open(f"/proc/{pid}/status"):
        if l.startswith(("VmRSS","VmHWM")): print(l.strip(), end="  ")
    print()
rss()
sizes=[]
def call():
    req=urllib.request.Request(f"http://127.0.0.1:{port}/GER17900.rdmOutrasInf", data=body, headers={"Content-Type":"application/json"})
    with urllib.request.urlopen(req, timeout=60) as r: sizes.append(len(r.read()))
ts=[threading.Thread(target=call) for _ in range(32)]
[t.start() for t in ts]; [t.join() for t in ts]
print("replies", len(sizes), "max reply bytes", max(sizes)); rss()
# 100 connections that never read
socks=[]
for i in range(100):
    s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096); s.connect(("127.0.0.1",port))
    s.sendall(b"POST /GER17900.rdmOutrasInf HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % len(body) + body); socks.append(s)
time.sleep(8); rss()
print(urllib.request.urlopen(f"http://127.0.0.1:{port}/health").read().decode())
