#!/usr/bin/python3
"""A real FTP server on loopback for the tests (Debian's python3-pyftpdlib).

Serves ROOT to one user, writes its port to PORT_FILE once it listens and appends every
command it receives (PASS without its argument) to COMMAND_LOG, and after every transfer a
line "XFER <path below ROOT> <bytes sent> complete|incomplete".
"""
import argparse
import os

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

parser = argparse.ArgumentParser()
parser.add_argument("--root", required=True)
parser.add_argument("--user", required=True)
parser.add_argument("--password", required=True)
parser.add_argument("--port-file", required=True)
parser.add_argument("--command-log", required=True)
args = parser.parse_args()


class LoggingHandler(FTPHandler):
    def pre_process_command(self, line, cmd, arg):
        with open(args.command_log, "a") as log:
            log.write(cmd + ("" if cmd == "PASS" else " " + arg) + "\n")
        super().pre_process_command(line, cmd, arg)

    def log_transfer(self, cmd, filename, receive, completed, elapsed, bytes):
        relative = os.path.relpath(filename, os.path.realpath(args.root))
        with open(args.command_log, "a") as log:
            log.write("XFER %s %d %s\n" % (relative, bytes, "complete" if completed else "incomplete"))
        super().log_transfer(cmd, filename, receive, completed, elapsed, bytes)


authorizer = DummyAuthorizer()
authorizer.add_user(args.user, args.password, args.root, perm="elr")
LoggingHandler.authorizer = authorizer
LoggingHandler.timeout = 120
server = FTPServer(("127.0.0.1", 0), LoggingHandler)
port = server.socket.getsockname()[1]
tmp = args.port_file + ".tmp"
with open(tmp, "w") as f:
    f.write(str(port))
os.rename(tmp, args.port_file)
server.serve_forever(timeout=0.2)
