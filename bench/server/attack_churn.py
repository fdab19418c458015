#!/usr/bin/env python3
"""Sessions ending together, against a running server on 127.0.0.1: ROUNDS rounds of N
connections that each send bytes that are no HTTP (answered 400 and lingered on), held
1.6 s and closed together; /health must answer after each round. Stops at the first
round /health does not answer (exit 1). Bounded: ROUNDS x N connections, loopback only.
    attack_churn.py PORT ROUNDS [N=500]
"""
import socket, sys, time, threading, urllib.request
port = int(sys.argv[1]); rounds = int(sys.argv[2]); n = int(sys.argv[3]) if len(sys.argv)>3 else 500
def health():
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/health", timeout=3) as r:
            return r.status
    except Exception as e:
        return str(e)
for r in range(rounds):
    socks = []
    for i in range(n):
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            s.sendall(b"GARBAGE\r\n\r\n")
            socks.append(s)
        except Exception as e:
            pass
    time.sleep(1.6)
    for s in socks: s.close()
    h = health()
    print("round", r, "health", h, flush=True)
    if h != 200:
        sys.exit(1)
