#!/usr/bin/python3
"""A local SMTP peer for the mail sender's tests: STARTTLS required, AUTH required.

Usage: SMTP_PEER_PASSWORD=... smtp_peer.py OUTDIR CERT KEY LOGIN [implicit]
With "implicit" the peer speaks TLS from the first byte (no STARTTLS); AUTH is still required.
Prints the port it listens on (127.0.0.1), then serves until it is terminated. Every mail it
accepts becomes OUTDIR/NNN.subject, .body, .attachment, .headers (decoded by the email module).
"""
import email
import email.policy
import logging
import os
import signal
import socket
import ssl
import sys
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

outdir, cert, key, login = sys.argv[1:5]
implicit_tls = len(sys.argv) > 5 and sys.argv[5] == "implicit"
password = os.environ["SMTP_PEER_PASSWORD"]


class Handler:
    async def handle_DATA(self, server, session, envelope):
        n = len([f for f in os.listdir(outdir) if f.endswith(".headers")])
        msg = email.message_from_bytes(envelope.original_content, policy=email.policy.default)
        body = msg.get_body(preferencelist=("plain",))
        files = {
            "subject": str(msg["Subject"]),
            "body": body.get_content() if body else "",
            "attachment": "",
        }
        for part in msg.iter_attachments():
            files["attachment"] = part.get_content() if part.get_content_maintype() == "text" else ""
        for k, v in files.items():
            with open(os.path.join(outdir, "%03d.%s" % (n, k)), "w", encoding="utf-8") as f:
                f.write(v)
        headers = "".join("%s: %s\n" % (k, v) for k, v in msg.items())
        headers += "X-Envelope-To: %s\n" % ",".join(envelope.rcpt_tos)
        with open(os.path.join(outdir, "%03d.headers.tmp" % n), "w", encoding="utf-8") as f:
            f.write(headers)
        os.rename(os.path.join(outdir, "%03d.headers.tmp" % n), os.path.join(outdir, "%03d.headers" % n))
        return "250 OK"


def authenticate(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword) and auth_data.login == login.encode()
          and auth_data.password == password.encode())
    return AuthResult(success=ok, handled=False)


s = socket.socket()
s.bind(("127.0.0.1", 0))
port = s.getsockname()[1]
s.close()
context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
context.load_cert_chain(cert, key)
if implicit_tls:
    # The whole session is encrypted at the socket, which aiosmtpd does not count as TLS for
    # AUTH; hence auth_require_tls off here (and its warning about that silenced).
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    controller = Controller(Handler(), hostname="127.0.0.1", port=port, ssl_context=context,
                            authenticator=authenticate, auth_required=True, auth_require_tls=False)
else:
    controller = Controller(Handler(), hostname="127.0.0.1", port=port, tls_context=context,
                            require_starttls=True, authenticator=authenticate, auth_required=True)
controller.start()
print(port, flush=True)
signal.signal(signal.SIGTERM, lambda *a: (controller.stop(), sys.exit(0)))
while True:
    time.sleep(3600)
