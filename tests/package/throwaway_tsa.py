"""A throwaway RFC 3161 time-stamping authority on the loopback address:
openssl makes its key and certificate in a folder the caller owns and signs
each answer with `openssl ts -reply`. Nothing of it is kept in the
repository."""
import http.server
import os
import subprocess
import tempfile
import threading

# The smallest configuration `openssl ts -reply` accepts.
TSA_CONFIG = """[tsa]
default_tsa = throwaway
[throwaway]
serial = {folder}/{name}.serial
crypto_device = builtin
signer_cert = {folder}/{name}.crt
signer_key = {folder}/{name}.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_alg = sha256
"""


def make_tsa_certificate(folder, name="tsa"):
    """Makes NAME.key, NAME.crt (self-signed, for time stamping only, valid
    for 30 days) and NAME.cnf in folder. Returns (config, crt)."""
    key = os.path.join(folder, name + ".key")
    crt = os.path.join(folder, name + ".crt")
    config = os.path.join(folder, name + ".cnf")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", crt,
                    "-days", "30", "-subj", "/CN=Quillvane Test TSA %s" % name,
                    "-addext", "keyUsage=critical,digitalSignature",
                    "-addext", "extendedKeyUsage=critical,timeStamping"],
                   check=True, capture_output=True)
    with open(config, "w") as f:
        f.write(TSA_CONFIG.format(folder=folder, name=name))
    return config, crt


class TimeStampingAuthority:
    """Serves http://127.0.0.1:PORT/ on an ephemeral port from a thread until
    stop() or `lifetime` seconds, whichever comes first. A POST of an
    application/timestamp-query gets a signed reply; a POST to /garbage gets
    bytes that are no reply at all. Its certificate is .crt."""

    def __init__(self, folder, lifetime=600):
        config, self.crt = make_tsa_certificate(folder)

        class Handler(http.server.BaseHTTPRequestHandler):
            timeout = 30  # a client that stalls does not hold the server

            def do_POST(self):
                query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                if self.path == "/garbage":
                    self.answer(200, b"not a time-stamp reply")
                    return
                if self.headers.get("Content-Type") != "application/timestamp-query":
                    self.answer(415, b"")
                    return
                with tempfile.TemporaryDirectory() as scratch:
                    query_file = os.path.join(scratch, "query.tsq")
                    reply_file = os.path.join(scratch, "reply.tsr")
                    with open(query_file, "wb") as f:
                        f.write(query)
                    made = subprocess.run(["openssl", "ts", "-reply", "-config", config,
                                           "-queryfile", query_file, "-out", reply_file],
                                          capture_output=True, timeout=60)
                    if made.returncode != 0:
                        self.answer(500, b"")
                        return
                    with open(reply_file, "rb") as f:
                        self.answer(200, f.read())

            def answer(self, status, body):
                self.send_response(status)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.deadline = threading.Timer(lifetime, self.server.shutdown)
        self.deadline.daemon = True
        self.deadline.start()

    def stop(self):
        self.deadline.cancel()
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()
