#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

The seeds are small valid (and a few nearly valid) inputs of each reader, so
that the fuzzer starts from the shapes the program really meets. Run it again
after changing it; the files are committed.
"""

import hashlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent

# FuzzedDataProvider takes integers from the end of the input: room for them.
SIZE_TAIL = bytes(range(1, 33))


def args(*words):
    return "\0".join(words).encode("utf-8")


def random_length(text):
    """Text as FuzzedDataProvider.ConsumeRandomLengthString reads it back."""
    return text.replace("\\", "\\\\").encode("utf-8") + b"\\\n"


CLI = [
    args("nextcloud", "upload", "--login", "backup", "--password", "Secret1", "--url", "https://cloud.example.ru",
         "--dir", "D:\\Backup\\Buh,D:\\Backup\\Zup"),
    args("nextcloud", "download", "--login=u", "--password=p", "--url=https://h/remote.php/webdav/a b.bak",
         "--dest", "D:\\Restore"),
    args("s-3", "upload", "--access-id", "AKIA", "--secret-key", "k", "--url", "s3.example.ru:9000", "--bucket", "b",
         "--dir-scan", "D:\\B", "--dir-prefix", "Sync"),
    args("--use-vault", "-c", "config.yaml", "vault", "server-secrets", "--url", "https://vault:8200",
         "--role-id", "r", "--secret-id", "s"),
    args("publication", "--db", "buh", "--url", "http://localhost", "--remove"),
    args("rac", "createdb", "--dbname", "New", "--dbms", "MSSQLServer", "--cluster-uid", "0-0"),
    args("onec", "createdb", "--dbname", "New", "--dbpass", "x", "--jobsunblock"),
    args("sql", "exec-query", "--query", "SELECT 1", "--port", "1433", "--sqlpassword", "p"),
    args("sql", "exec-file", "--filepath", "a.sql", "--port", "-9223372036854775808"),
    args("sql", "exec-file", "--filepath"),
    args("--help"),
    args("nextcloud", "--help"),
    args("-v"),
    args("--verison"),
    args("nextclod", "upload"),
    args("s-3", "upload", "--dir-scann=x"),
    b"",
]

YAML = [
    (REPO / "config" / "config.example.yaml").read_bytes(),
    b"useVault: true\nnextcloud:\n  login: u\n  upload:\n    dir: D:\\B\n",
    b"sql:\n  port: 1433\n  query: SELECT 1\n",
    b"sql:\n  port: not-a-number\n",
    b"sql:\n  port: 99999999999999999999999\n",
    b"nextcloud: [1, 2, 3]\n",
    b"a: &x [*x]\n",
    b"base: &b {login: u}\nnextcloud:\n  <<: *b\n  url: https://h\n",
    b"vault:\n  url: https://v\n  roleId: r\n  secretId: s\n  serverSecrets: {jiraKey: J, serverName: S}\n",
    b"%YAML 1.2\n---\nnextcloud: !!binary aGVsbG8=\n...\n",
    b"\xef\xbb\xbfnextcloud:\n  login: \"\\u0000\\xff\"\n",
    b"",
]

VAULT = [
    b"\x00" + b'{"TAVREL_PATH":"C:\\\\t","CLUSTER_1C_USER":"adm","CLUSTER_1C_PASS":"S3cr3tValue",'
    b'"mssql_1c_pass":null,"Other":1}',
    b"\x00" + b'{"password":"p","login":"u"}',
    b"\x00null",
    b"\x00[]",
    b"\x00{\"JENKINS_PASS\":5}",
    b"\x00{\"a\":\"\\ud83d\\ude00\"}",
    b"\x00{\"a\":",
    b"\x01" + random_length("secret") + random_length("srv/%1%/%2%/x") + random_length("JIRA-1")
    + random_length("SRV 01"),
    # Login answers (first byte 2) and read answers (3); the last byte picks the status.
    b"\x02" + b'{"request_id":"r","auth":{"client_token":"hvs.S3cr3tValue","accessor":"a","policies":["default"],'
    b'"lease_duration":2764800,"renewable":true}}' + b"\x00",
    b"\x02" + b'{"errors":["invalid role or secret ID"]}' + b"\x06",
    b"\x02" + b"\x00",
    b"\x03" + b'{"request_id":"r","lease_id":"","renewable":false,"lease_duration":0,"data":{"data":'
    b'{"CLUSTER_1C_PASS":"S3cr3tValue","TAVREL_PATH":"C:\\\\t"},"metadata":{"version":3}},"wrap_info":null}'
    + b"\x00",
    b"\x03" + b'{"data":{"password":"S3cr3tValue"}}' + b"\x00",
    b"\x03" + b'{"data":{"data":{"n":1e999999}}}' + b"\x00",
    b"\x03" + b'{"errors":[]}' + b"\x07",
]

S3 = [
    b'<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>NoSuchBucket</Code><Message>The specified bucket does '
    b'not exist</Message><BucketName>b</BucketName><RequestId>1</RequestId></Error>',
    b'<Error><Code>AuthorizationHeaderMalformed</Code><Message>m</Message><Region>eu-west-1</Region></Error>',
    b'<?xml version="1.0" encoding="UTF-8"?>\n<LocationConstraint xmlns="http://s3.amazonaws.com/doc/2006-03-01/">'
    b'EU</LocationConstraint>',
    b'<LocationConstraint xmlns="http://s3.amazonaws.com/doc/2006-03-01/"/>',
    b'<?xml version="1.0" encoding="UTF-8"?>\n<InitiateMultipartUploadResult xmlns="http://s3.amazonaws.com/doc/'
    b'2006-03-01/"><Bucket>b</Bucket><Key>a/b.bak</Key><UploadId>VXBsb2FkIElE</UploadId>'
    b'</InitiateMultipartUploadResult>',
    b'<s3:Error xmlns:s3="x"><s3:Code>C</s3:Code></s3:Error>',
    b"<html><body>502 Bad Gateway</body></html>",
    b"storage.example.ru:9000",
    b"[::1]:9000",
    b"127.0.0.1",
    b"https://host/path",
    b"",
]

URL = [u.encode("utf-8") + SIZE_TAIL for u in [
    "https://cloud.example.ru/remote.php/webdav/PLNQ/Sync/tavrel/SRV/DB_backups/Buh_latest.bak",
    "https://cloud.example.ru/remote.php/dav/files/u/a%20b/%D0%91%D1%83%D1%85.bak",
    "http://127.0.0.1:8080/a b/Бух 1.bak?x=1#frag",
    "https://user:pass@[::1]:443/a/../b/./c",
    "https://h/dir/",
    "https://h/%zz%",
    "ftp://h/file",
    "file:///etc/passwd",
    "no scheme at all",
    "",
]]

FINDAFTER = [
    random_length("DocumentRoot ") + b'ServerRoot "C:/Apache24"\nDefine SRVROOT "C:/Apache24"\n'
    b'DocumentRoot "${SRVROOT}/htdocs"\r\n',
    random_length("Define SRVROOT ") + b"  \tDefine SRVROOT \"/srv\"  \n",
    random_length('<virtualDirectory path="/" physicalPath="') +
    b'<site name="Default Web Site" id="1">\n  <application path="/">\n'
    b'    <virtualDirectory path="/" physicalPath="%SystemDrive%\\inetpub\\wwwroot" />\n',
    random_length("key") + b"no match here\nkey",
    random_length("") + b"\n\n",
]

SQLBATCH = [
    random_length("Pa}ss") + b"SELECT 1\nGO\nSELECT 2\r\n  go  \r\nPRINT 'x'\n",
    random_length("secret") + b"Login failed for user 'sa'. PWD={secret};\nGO\n\nGO\n",
    random_length("") + b"GO",
    random_length("p") + b"CREATE TABLE t (a int)\ngo\t\nINSERT t VALUES (1)\nGOTO x\n",
]

TARGETS = {"cli": CLI, "config": YAML, "vault": VAULT, "s3xml": S3, "url": URL, "findafter": FINDAFTER,
           "sqlbatch": SQLBATCH}


def main():
    for target, seeds in TARGETS.items():
        folder = HERE / "corpus" / target
        folder.mkdir(parents=True, exist_ok=True)
        for seed in seeds:
            name = "seed-" + hashlib.sha1(seed).hexdigest()[:16]
            (folder / name).write_bytes(seed)


if __name__ == "__main__":
    main()
