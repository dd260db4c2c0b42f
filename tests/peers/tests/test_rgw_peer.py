"""The RGW peer (Ceph's RADOS Gateway) checked with standard clients and signed
requests: what this real S3 server answers where s3rver, the emulator behind
our own front, differs or has nothing to say."""

import base64
import hashlib
import os
import time

import pytest

from harness import sigv4
from harness.peer_fixtures import RGW_GROUP

MiB = 1024 * 1024
pytestmark = RGW_GROUP


def md5_header(data):
    return base64.b64encode(hashlib.md5(data).digest()).decode()


def code_of(answer):
    return answer.split(b"<Code>")[1].split(b"</Code>")[0].decode() if b"<Code>" in answer else None


def test_standard_clients_store_and_read_back(rgw, tmp_path):
    small, large = tmp_path / "small Файл.bin", tmp_path / "large.bin"
    small.write_bytes(os.urandom(5000))
    large.write_bytes(os.urandom(9 * MiB))  # awscli goes multipart above 8 MiB
    key = "Sync/tavrel/HOST/DB_backups/small Файл_latest.bin"
    for source, target in ((small, key), (large, "big/large.bin")):
        put = rgw.aws("s3", "cp", str(source), f"s3://{rgw.bucket}/{target}")
        assert put.returncode == 0, put.stderr
    assert rgw.read_object(key) == small.read_bytes()
    back = rgw.rclone("cat", f"peer:{rgw.bucket}/big/large.bin", text=False)
    assert back.returncode == 0 and back.stdout == large.read_bytes()
    assert rgw.keys() == sorted(["big/large.bin", key]) and rgw.pending_uploads() == []
    # GetBucketLocation names the zonegroup, not an AWS region.
    status, answer = sigv4.s3_request(rgw, "GET", "", query=[("location", "")])
    assert status == 200 and b">default</LocationConstraint>" in answer, answer


def test_keys_are_kept_as_sent(rgw):
    # s3rver maps keys onto folders and loses these differences.
    keys = ["/lead/x.bin", "lead/x.bin", "a//b/x.bin", "a/b/x.bin", "tail/"]
    for number, key in enumerate(keys):
        assert sigv4.s3_request(rgw, "PUT", key, str(number).encode())[0] == 200
    assert rgw.keys() == sorted(keys)
    assert [rgw.read_object(key) for key in keys] == [str(n).encode() for n in range(len(keys))]


# (request options, status, S3 code): what a real server refuses, nothing stored.
REFUSALS = {
    "wrong-secret": ({"secret": "not-the-secret"}, 403, "SignatureDoesNotMatch"),
    "unknown-access-id": ({"access_id": "NOSUCHACCESSKEY00000", "secret": "x"}, 403, "InvalidAccessKeyId"),
    "other-content-md5": ({"headers": {"content-md5": md5_header(b"other")}}, 400, "BadDigest"),
    # Not S3's 400 InvalidDigest: RGW 16 turns a Content-MD5 that is no
    # base64 MD5 into a refusal of access.
    "invalid-content-md5": ({"headers": {"content-md5": "not-an-md5"}}, 403, "AccessDenied"),
    "other-payload-hash": ({"payload_hash": "0" * 64}, 400, "XAmzContentSHA256Mismatch"),
}


@pytest.mark.parametrize("case", REFUSALS)
def test_refusals(rgw, case):
    options, status, code = REFUSALS[case]
    got, answer = sigv4.s3_request(rgw, "PUT", "refused.bin", os.urandom(100_000), **options)
    assert (got, code_of(answer)) == (status, code), answer
    # Error bodies carry no message: the code is all a client can report.
    assert b"<Message>" not in answer or b"<Message></Message>" in answer
    assert rgw.keys() == []


def test_missing_bucket(rgw):
    class Elsewhere:
        def __getattr__(self, name):
            return "no-such-bucket" if name == "bucket" else getattr(rgw, name)

    status, answer = sigv4.s3_request(Elsewhere(), "PUT", "x.bin", b"data")
    assert (status, code_of(answer)) == (404, "NoSuchBucket")


def begin(server, key):
    status, answer = sigv4.s3_request(server, "POST", key, query=[("uploads", "")])
    assert status == 200, answer
    return answer.split(b"<UploadId>")[1].split(b"</UploadId>")[0].decode()


def send_part(server, key, upload_id, number, data):
    status, headers, answer = sigv4.s3_exchange(server, "PUT", key, data,
                                                query=[("partNumber", str(number)), ("uploadId", upload_id)])
    return status, headers.get("ETag"), answer


def complete(server, key, upload_id, etags):
    xml = "<CompleteMultipartUpload>" + "".join(
        f"<Part><PartNumber>{n}</PartNumber><ETag>{etag}</ETag></Part>" for n, etag in enumerate(etags, 1))
    return sigv4.s3_request(server, "POST", key, (xml + "</CompleteMultipartUpload>").encode(),
                            query=[("uploadId", upload_id)])


def test_multipart_etags(rgw):
    parts = [os.urandom(5 * MiB), os.urandom(1000)]
    upload_id = begin(rgw, "mp.bin")
    etags = [send_part(rgw, "mp.bin", upload_id, n, data)[1] for n, data in enumerate(parts, 1)]
    assert etags == [f'"{hashlib.md5(data).hexdigest()}"' for data in parts]
    status, answer = complete(rgw, "mp.bin", upload_id, etags[::-1])
    assert (status, code_of(answer)) == (400, "InvalidPart")
    status, answer = complete(rgw, "mp.bin", upload_id, etags)
    assert status == 200, answer
    # The completion's answer has an empty ETag; HEAD gives S3's multipart form.
    assert b"<ETag></ETag>" in answer, answer
    status, headers = rgw.head("mp.bin")
    whole = hashlib.md5(b"".join(hashlib.md5(data).digest() for data in parts)).hexdigest()
    assert (status, headers["ETag"]) == (200, f'"{whole}-2"')
    assert rgw.read_object("mp.bin") == b"".join(parts) and rgw.pending_uploads() == []

    # A part below 5 MiB but the last is refused at completion; an abort leaves nothing.
    upload_id = begin(rgw, "small.bin")
    etags = [send_part(rgw, "small.bin", upload_id, n, b"x" * 1000)[1] for n in (1, 2)]
    status, answer = complete(rgw, "small.bin", upload_id, etags)
    assert (status, code_of(answer)) == (400, "EntityTooSmall")
    assert rgw.pending_uploads() == [upload_id]
    assert sigv4.s3_request(rgw, "DELETE", "small.bin", query=[("uploadId", upload_id)])[0] == 204
    assert rgw.pending_uploads() == [] and rgw.keys() == ["mp.bin"]


def test_bucket_quota_refuses_a_part_and_reset_removes_it(rgw):
    rgw.set_bucket_quota(max_size=4 * MiB)
    upload_id = begin(rgw, "q.bin")
    assert send_part(rgw, "q.bin", upload_id, 1, os.urandom(3 * MiB))[0] == 200
    status, _, answer = send_part(rgw, "q.bin", upload_id, 2, os.urandom(2 * MiB))
    assert (status, code_of(answer)) == (403, "QuotaExceeded")
    status, answer = sigv4.s3_request(rgw, "PUT", "single.bin", os.urandom(2 * MiB))
    assert (status, code_of(answer)) == (403, "QuotaExceeded")
    assert rgw.bucket_quota()["enabled"] is True
    rgw.reset()
    assert rgw.bucket_quota()["enabled"] is False
    assert rgw.pending_uploads() == [] and rgw.keys() == []
    assert sigv4.s3_request(rgw, "PUT", "single.bin", os.urandom(5 * MiB))[0] == 200


def test_a_cut_off_put_leaves_the_earlier_object(rgw):
    earlier = b"the backup of the night before" * 1000
    assert sigv4.s3_request(rgw, "PUT", "cut.bin", earlier)[0] == 200
    headers, *_ = sigv4.sign("PUT", f"/{rgw.bucket}/cut.bin", [], {"host": rgw.host, "content-length": "1000000"},
                             "UNSIGNED-PAYLOAD", rgw.access_id, rgw.secret_key)
    conn = sigv4.connection(rgw)
    conn.putrequest("PUT", f"/{rgw.bucket}/cut.bin", skip_host=True, skip_accept_encoding=True)
    for name, value in headers.items():
        conn.putheader(name, value)
    conn.endheaders(b"x" * 1000)
    conn.close()
    # The gateway gives up on the body when the connection closes; until then
    # and after, readers get the earlier object whole.
    deadline = time.monotonic() + 3
    while time.monotonic() < deadline:
        assert rgw.read_object("cut.bin") == earlier
        time.sleep(0.5)
    assert rgw.head("cut.bin")[1]["Content-Length"] == str(len(earlier))
