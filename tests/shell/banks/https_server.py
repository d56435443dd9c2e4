#!/usr/bin/env python3
"""A local HTTPS server for the hosted-bank download tests.

Usage: https_server.py CERT KEY FOLDER
Listens on 127.0.0.1 at a free port, prints the port on its first line and
serves the files of FOLDER, plus:
  /status/N              answers with status N and no body
  /redirect-https/NAME   302 to https://127.0.0.1:PORT/NAME
  /redirect-http/NAME    302 to http://127.0.0.1:PORT/NAME
Runs until it is terminated.
"""
import http.server
import os
import ssl
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    folder = "."

    def log_message(self, *args):
        pass

    def do_GET(self):
        port = self.server.server_address[1]
        parts = self.path.lstrip("/").split("/", 1)
        if parts[0] == "status" and len(parts) == 2:
            self.send_response(int(parts[1]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if parts[0] in ("redirect-https", "redirect-http") and len(parts) == 2:
            scheme = "https" if parts[0] == "redirect-https" else "http"
            self.send_response(302)
            self.send_header("Location", "%s://127.0.0.1:%d/%s" % (scheme, port, parts[1]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        name = os.path.basename(self.path)
        path = os.path.join(self.folder, name)
        if not name or not os.path.isfile(path):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(path, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/zip")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    cert, key, folder = sys.argv[1:4]
    Handler.folder = folder
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
