-- wrk body for one JSON-RPC call; RPC_METHOD and RPC_PARAMS come from the environment.
-- run.sh checks one reply of each call with curl before the load run.
wrk.method = "POST"
wrk.path = "/GER17900.rdmOutrasInf"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"jsonrpc":"2.0","method":"' .. os.getenv("RPC_METHOD") .. '","params":' ..
           (os.getenv("RPC_PARAMS") or "[]") .. ',"id":1}'
