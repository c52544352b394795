#!/usr/bin/env python3
"""Writes the seed corpus of the workbench's request-path fuzz target
(corpus/http/): requests the page sends, and the framings an attacker uses
to hide a request where a lenient reader would find it (in the body of a
refused request, after it on the connection, behind a framing that reads
two ways). The secret is the one http_fuzz.cpp gives its server.
"""
import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
SECRET = "5ec7e75ec7e75ec7e75ec7e75ec7e75ec7e75ec7e75ec7e75ec7e75ec7e75ec7"
HOST = "127.0.0.1:0"


def head(method="POST", target="/api/night", extra="", secret=True, ctype="application/json"):
    h = f"{method} {target} HTTP/1.1\r\nHost: {HOST}\r\n"
    if secret:
        h += f"X-Workbench-Secret: {SECRET}\r\n"
    if ctype:
        h += f"Content-Type: {ctype}\r\n"
    return h + extra


def length(h, body):
    return f"{h}Content-Length: {len(body)}\r\n\r\n{body}"


def chunked(h, body):
    return f"{h}Transfer-Encoding: chunked\r\n\r\n{len(body):x}\r\n{body}\r\n0\r\n\r\n"


HIDDEN = length(head(), '{"on": true}')


def seeds():
    s = {
        "page": f"GET / HTTP/1.1\r\nHost: {HOST}\r\nSec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\n\r\n",
        "state": head("GET", "/api/state", ctype="") + "\r\n",
        "night": HIDDEN,
        "pipelined": head("GET", "/api/info", ctype="") + "\r\n" + HIDDEN + head("HEAD", "/app.js", ctype="") + "\r\n",
        "scenario": length(head(target="/api/scenario"), '{"name": "s.scn", "text": "print hi\\nat 2\\nnight on\\n"}'),
        "seek": length(head(target="/api/seek"), '{"time": 3}'),
        "image_cookie": f"GET /api/images/0123456789abcdef.png HTTP/1.1\r\nHost: {HOST}\r\n"
                        f"Cookie: workbench-0={SECRET}\r\n\r\n",
        "continue": head(extra="Expect: 100-continue\r\n") + 'Content-Length: 13\r\n\r\n{"on": false}',
        "chunked_night": chunked(head(), '{"on": true}'),
    }
    refusals = {
        "wrong_host": head(extra="").replace(f"Host: {HOST}", "Host: attacker.example:0"),
        "cross_site": head(extra="Sec-Fetch-Site: cross-site\r\n"),
        "no_secret": head(secret=False),
        "other_origin": head(extra="Origin: http://127.0.0.2:0\r\n"),
        "text_plain": head(ctype="text/plain"),
        "put": head("PUT"),
        "not_json": head(),
        "no_path": head(target="/api/nothing"),
    }
    for name, h in refusals.items():
        s[f"refused_{name}_length"] = length(h, HIDDEN) + HIDDEN
        s[f"refused_{name}_chunked"] = chunked(h, HIDDEN) + HIDDEN
    s["refused_too_large"] = length(head(), HIDDEN + " " * 70000) + HIDDEN
    n = len(HIDDEN)
    c = f"{n:x}\r\n{HIDDEN}\r\n0\r\n\r\n"
    ambiguous = {
        "length_and_chunked": head(extra=f"Content-Length: {n}\r\nTransfer-Encoding: chunked\r\n\r\n") + c,
        "chunked_and_length": head(extra="Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n") + c,
        "two_lengths": head(extra=f"Content-Length: 0\r\nContent-Length: {n}\r\n\r\n") + HIDDEN,
        "length_list": head(extra=f"Content-Length: {n}, {n}\r\n\r\n") + HIDDEN,
        "chunk_size_bad": head(extra="Transfer-Encoding: chunked\r\n\r\nzz\r\n") + HIDDEN,
        "chunk_size_ext": head(extra="Transfer-Encoding: chunked\r\n\r\n1;x=y\r\n{\r\n0\r\n\r\n") + HIDDEN,
        "chunk_longer": head(extra="Transfer-Encoding: chunked\r\n\r\n1\r\n") + HIDDEN + "\r\n0\r\n\r\n",
        "trailers": head(extra="Transfer-Encoding: chunked\r\n\r\n0\r\nX-After: 1\r\n\r\n") + HIDDEN,
        "coding_list": head(extra="Transfer-Encoding: gzip, chunked\r\n\r\n") + c,
        "folded": head(extra=f"X-Note: a\r\n folded\r\nContent-Length: {n}\r\n\r\n") + HIDDEN + HIDDEN,
        "no_colon": head(extra=f"Content-Length {n}\r\n\r\n") + HIDDEN + HIDDEN,
        "blank_before_colon": head(extra=f"Content-Length : {n}\r\n\r\n") + HIDDEN + HIDDEN,
        "bare_lf": f"POST /api/night HTTP/1.1\nHost: {HOST}\nContent-Length: {n}\n\n" + HIDDEN,
        "two_hosts": head(extra=f"Host: attacker.example\r\nContent-Length: {n}\r\n\r\n") + HIDDEN + HIDDEN,
        "get_with_body": head("GET", "/api/state", extra=f"Content-Length: {n}\r\n\r\n", ctype="") + HIDDEN,
        "http10_chunked": head().replace("HTTP/1.1", "HTTP/1.0") + "Transfer-Encoding: chunked\r\n\r\n" + c,
    }
    # Without the secret anywhere: nothing may change.
    s["bare_night"] = length(head(secret=False), '{"on": true}')
    s["bare_cookie_night"] = length(head(secret=False, extra=f"Cookie: workbench-0={'0' * 64}\r\n"), '{"on": true}')
    s["bare_scenario_chunked"] = chunked(head(target="/api/scenario", secret=False), '{"text": "night on\n"}')
    for name, text in ambiguous.items():
        s[f"ambiguous_{name}"] = text
    return s


def main():
    folder = os.path.join(HERE, "corpus", "http")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, text in seeds().items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(text.encode("latin-1"))


if __name__ == "__main__":
    main()
