"""A small Signature Version 4 signer for tests that craft S3 requests by hand
(a wrong payload hash, an aws-chunked body, a cut-off upload), which the
standard clients would never send, and for the peers' own look at what an S3
server holds (listing, reading and clearing a bucket of the RGW peer)."""

import datetime
import hashlib
import hmac
import http.client
import ssl
from urllib.parse import quote

EMPTY_SHA256 = hashlib.sha256(b"").hexdigest()
STREAMING = "STREAMING-AWS4-HMAC-SHA256-PAYLOAD"


def _hmac(key, text):
    return hmac.new(key, text.encode("utf-8"), hashlib.sha256).digest()


def signing_key(secret, date, region="us-east-1"):
    key = _hmac(("AWS4" + secret).encode("utf-8"), date)
    return _hmac(_hmac(_hmac(key, region), "s3"), "aws4_request")


def encode_path(path):
    return "/".join(quote(segment, safe="-_.~") for segment in path.split("/"))


def sign(method, path, query, headers, payload_hash, access_id, secret, region="us-east-1", now=None):
    """Add x-amz-date, x-amz-content-sha256 and Authorization to headers (lower-case names).

    path is the request path as it will be sent (already encoded); query a list of (name, value).
    Returns (headers, signing key, amz date, scope, signature).
    """
    now = now or datetime.datetime.now(datetime.timezone.utc)
    amz_date, date = now.strftime("%Y%m%dT%H%M%SZ"), now.strftime("%Y%m%d")
    headers = {**headers, "x-amz-date": amz_date, "x-amz-content-sha256": payload_hash}
    names = sorted(headers)
    canonical_query = "&".join(f"{quote(k, safe='-_.~')}={quote(v, safe='-_.~')}" for k, v in sorted(query))
    canonical = "\n".join([method, path, canonical_query,
                           "".join(f"{n}:{' '.join(str(headers[n]).split())}\n" for n in names),
                           ";".join(names), payload_hash])
    scope = f"{date}/{region}/s3/aws4_request"
    to_sign = "\n".join(["AWS4-HMAC-SHA256", amz_date, scope, hashlib.sha256(canonical.encode("utf-8")).hexdigest()])
    key = signing_key(secret, date, region)
    signature = hmac.new(key, to_sign.encode("utf-8"), hashlib.sha256).hexdigest()
    headers["authorization"] = (f"AWS4-HMAC-SHA256 Credential={access_id}/{scope}, "
                                f"SignedHeaders={';'.join(names)}, Signature={signature}")
    return headers, key, amz_date, scope, signature


def aws_chunked(body, chunk_size, key, amz_date, scope, seed_signature):
    """Encode body as signed aws-chunked data, each chunk signed after the one before."""
    out, previous = [], seed_signature
    pieces = [body[i:i + chunk_size] for i in range(0, len(body), chunk_size)] + [b""]
    for piece in pieces:
        to_sign = "\n".join(["AWS4-HMAC-SHA256-PAYLOAD", amz_date, scope, previous, EMPTY_SHA256,
                             hashlib.sha256(piece).hexdigest()])
        previous = hmac.new(key, to_sign.encode("utf-8"), hashlib.sha256).hexdigest()
        out.append(f"{len(piece):x};chunk-signature={previous}\r\n".encode("ascii") + piece + b"\r\n")
    return b"".join(out)


def connection(server):
    context = ssl.create_default_context(cafile=str(server.ca_cert)) if server.ca_cert else None
    if context is None:
        return http.client.HTTPConnection("127.0.0.1", server.port, timeout=30)
    return http.client.HTTPSConnection("127.0.0.1", server.port, timeout=30, context=context)


def s3_request(server, method, key, body=b"", **options):
    """Send one signed request to an S3 peer; returns (status, body bytes).
    The options are those of s3_exchange."""
    status, _, answer = s3_exchange(server, method, key, body, **options)
    return status, answer


def s3_exchange(server, method, key, body=b"", query=(), payload_hash=None, secret=None, headers=None,
                chunked_size=None, mangle=None, access_id=None, sign_host=True):
    """Send one signed request to an S3 peer; returns (status, answer headers (case-blind), body bytes).

    payload_hash defaults to the body's real SHA-256; chunked_size sends the
    body as signed aws-chunked data in chunks of that size; mangle(bytes) -> bytes
    changes the body after signing, as a faulty client or network would;
    sign_host=False sends the host header without signing it.
    """
    path = encode_path(f"/{server.bucket}/{key}" if key else f"/{server.bucket}")
    headers = {**({"host": server.host} if sign_host else {}), **(headers or {})}
    if chunked_size:
        headers.update({"content-encoding": "aws-chunked", "x-amz-decoded-content-length": str(len(body))})
        payload_hash = STREAMING
    elif payload_hash is None:
        payload_hash = hashlib.sha256(body).hexdigest()
    signed, key_bytes, amz_date, scope, signature = sign(method, path, list(query), headers, payload_hash,
                                                         access_id or server.access_id, secret or server.secret_key)
    if chunked_size:
        body = aws_chunked(body, chunked_size, key_bytes, amz_date, scope, signature)
    if mangle:
        body = mangle(body)
    target = path + ("?" + "&".join(f"{quote(k, safe='-_.~')}={quote(v, safe='-_.~')}" if v != "" else quote(k)
                                    for k, v in query) if query else "")
    conn = connection(server)
    try:
        conn.request(method, target, body=body if method in ("PUT", "POST") else None, headers=signed)
        answer = conn.getresponse()
        return answer.status, answer.headers, answer.read()
    finally:
        conn.close()
