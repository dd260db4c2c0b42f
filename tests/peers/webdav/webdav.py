"""Nextcloud stand-in: Debian's Apache httpd with mod_dav, on its own configuration.

One data folder is served at /remote.php/dav/files/<user>/ for each user and at
/remote.php/webdav/, with basic authentication from an htpasswd file, over
HTTP and HTTPS (two listeners of one server). mod_dav already answers as
Nextcloud does where the program cares: MKCOL 201 new, 405 existing, 409 when
the parent is missing; PUT 201 new, 204 overwrite; 401 without credentials.

Like any web server it has a web root of its own (an empty folder, no
WebDAV there), so that a request for Nextcloud's chunked upload endpoint
(/remote.php/dav/uploads/...) is answered as a plain WebDAV server answers
it (MKCOL: 405). With chunking=True that endpoint is there: Apache forwards
/remote.php/dav/uploads/ to the stand-in of chunking/chunking_http.py, which joins
the chunks into the served folder (see chunking/chunking.py).

Faults: set_fault(method, path, status, body, location) makes the server
answer that status and body (and a Location header, for a redirect) for that
method and path (the decoded request path, e.g.
"/remote.php/dav/files/u/PLNQ"), after authentication, through a small Lua
hook that reads the rule file on every request; set_outage() refuses the
requests of some methods below a path for some seconds (the server down);
clear_faults() removes both.

Apache is started as root so that its workers run as www-data; the data folder
and the instance folder are therefore handed to www-data.
"""

import os
import re
import shutil
import subprocess
from dataclasses import dataclass, field
from pathlib import Path

from peers.chunking.chunking import start_chunking
from peers.common import proc
from peers.tls.tls import server_pair

MODULES_DIR = Path("/usr/lib/apache2/modules")
MODULES = [
    ("mpm_event_module", "mod_mpm_event.so"),
    ("authn_core_module", "mod_authn_core.so"),
    ("authn_file_module", "mod_authn_file.so"),
    ("authz_core_module", "mod_authz_core.so"),
    ("authz_user_module", "mod_authz_user.so"),
    ("auth_basic_module", "mod_auth_basic.so"),
    ("alias_module", "mod_alias.so"),
    ("mime_module", "mod_mime.so"),
    ("setenvif_module", "mod_setenvif.so"),
    ("dav_module", "mod_dav.so"),
    ("dav_fs_module", "mod_dav_fs.so"),
    ("socache_shmcb_module", "mod_socache_shmcb.so"),
    ("ssl_module", "mod_ssl.so"),
    ("http2_module", "mod_http2.so"),
    ("lua_module", "mod_lua.so"),
]
PROXY_MODULES = [
    ("proxy_module", "mod_proxy.so"),
    ("proxy_http_module", "mod_proxy_http.so"),
]

# Tab-separated access log: raw request line, status, authenticated user,
# bytes received, the request headers the program's requests are checked by, and
# the time the request arrived (microseconds).
LOG_FIELDS = ["request", "status", "user", "bytes_in", "ocs_apirequest", "content_length",
              "transfer_encoding", "authorization_scheme", "user_agent", "protocol_version", "started_usec"]
LOG_FORMAT = ('"%r\\t%>s\\t%u\\t%I\\t%{OCS-APIRequest}i\\t%{Content-Length}i\\t'
              '%{Transfer-Encoding}i\\t%{AUTH_SCHEME}e\\t%{User-Agent}i\\t%H\\t%{usec}t"')

FAULT_HOOK = r"""
-- Answers a configured status and body for a method and path, before mod_dav;
-- and refuses requests for a while, as a server that is down does.
local rules_file = "{rules}"
local outage_file = "{outage}"

local function read_all(path)
  local f = io.open(path, "rb")
  if not f then return "" end
  local text = f:read("*a")
  f:close()
  return text
end

local function write_state(path, count, began)
  local f = io.open(path, "w")
  if not f then return end
  f:write(string.format("%d\t%.6f\n", count, began))
  f:close()
end

-- The outage's rule when it refuses this request now, else nil. Its state
-- (requests let through before it, the time of its first refusal) is kept in a
-- file, shared by every worker.
local function outage(r)
  local f = io.open(outage_file, "r")
  if not f then return nil end
  local line = f:read("*l")
  f:close()
  if not line then return nil end
  local methods, prefix, status, seconds, after, retry_after, state_path, body_file = line:match(
    "^([^\t]*)\t([^\t]*)\t([^\t]*)\t([^\t]*)\t([^\t]*)\t([^\t]*)\t([^\t]*)\t([^\t]*)$")
  if not methods then return nil end
  if not ("," .. methods .. ","):find("," .. r.method .. ",", 1, true) then return nil end
  if r.uri:sub(1, #prefix) ~= prefix then return nil end
  local count, began = 0, 0
  local s = io.open(state_path, "r")
  if s then
    local c, b = (s:read("*l") or ""):match("^(%d+)\t([%d%.]+)$")
    s:close()
    if c then count, began = tonumber(c), tonumber(b) end
  end
  local now = r:clock() / 1000000
  if began == 0 then
    if count < tonumber(after) then
      write_state(state_path, count + 1, 0)
      return nil
    end
    began = now
    write_state(state_path, count, began)
  end
  if now - began >= tonumber(seconds) then return nil end
  return {{status = tonumber(status), retry_after = retry_after, body_file = body_file}}
end

function fault(r)
  local down = outage(r)
  if down then
    r:requestbody("/dev/null")
    r.status = down.status
    if down.retry_after ~= "" then r.err_headers_out["Retry-After"] = down.retry_after end
    r.content_type = "text/plain; charset=utf-8"
    r:puts(read_all(down.body_file))
    return apache2.DONE
  end
  local f = io.open(rules_file, "r")
  if not f then return apache2.DECLINED end
  local hit = nil
  for line in f:lines() do
    local method, path, status, body_file, location = line:match(
      "^([^\t]*)\t([^\t]*)\t([^\t]*)\t([^\t]*)\t([^\t]*)$")
    if method and (method == "*" or method == r.method) and path == r.uri then
      hit = {{status = tonumber(status), body_file = body_file, location = location}}
      break
    end
  end
  f:close()
  if not hit then return apache2.DECLINED end
  -- Take in the whole request body first: the client then reads our answer
  -- instead of a reset connection.
  r:requestbody("/dev/null")
  r.status = hit.status
  if hit.location ~= "" then r.err_headers_out["Location"] = hit.location end
  r.content_type = "text/plain; charset=utf-8"
  r:puts(read_all(hit.body_file))
  return apache2.DONE
end
"""

CONFIG = """\
ServerRoot "{dir}"
ServerName 127.0.0.1
PidFile "{dir}/httpd.pid"
ErrorLog "{dir}/error.log"
LogLevel warn
DefaultRuntimeDir "{run}"
Mutex file:{run} default
{user_group}
{load_modules}
Listen 127.0.0.1:{http_port}
{https_listen}
StartServers 1
ServerLimit 4
ThreadsPerChild 16
MaxRequestWorkers 64
Timeout 300
KeepAlive On
LimitRequestBody 0
TypesConfig /etc/mime.types
{protocols}

LogFormat {log_format} peer
CustomLog "{dir}/access.log" peer
SetEnvIf Authorization "^(\\S+) " AUTH_SCHEME=$1

DavLockDB "{run}/DavLock"
LuaHookFixups "{dir}/fault.lua" fault

<Directory />
    AllowOverride None
    Require all denied
</Directory>

DocumentRoot "{dir}/htdocs"
<Directory "{dir}/htdocs">
    Options None
    Require all granted
</Directory>

<Directory "{data}">
    Dav On
    Options None
    AllowOverride None
{file_etag}
    AuthType Basic
    AuthName "Nextcloud"
    AuthBasicProvider file
    AuthUserFile "{dir}/htpasswd"
    Require valid-user
</Directory>

Alias /remote.php/webdav "{data}"
{user_aliases}
{chunking}
{https_vhost}
"""

HTTPS_VHOST = """\
SSLSessionCache "shmcb:{run}/ssl_scache(512000)"
<VirtualHost 127.0.0.1:{https_port}>
    SSLEngine on
    SSLCertificateFile "{cert}"
    SSLCertificateKeyFile "{key}"
</VirtualHost>
"""

# Nextcloud's chunked upload endpoint, answered by the stand-in; it checks
# the credentials itself, as Nextcloud does.
CHUNKING = """\
ProxyPreserveHost On
<Location /remote.php/dav/uploads>
    ProxyPass "{url}/remote.php/dav/uploads" nocanon
    Require all granted
</Location>
"""

USER_ALIAS = """\
Alias /remote.php/dav/files/{user} "{data}"
<Location /remote.php/dav/files/{user}>
    Require user {user}
</Location>
"""


@dataclass
class WebdavServer:
    dir: Path
    data_dir: Path
    users: dict
    http_port: int
    https_port: int | None
    process: subprocess.Popen = field(repr=False)
    owns_dir: bool = False
    chunking: object = None  # the ChunkingEndpoint when the chunked upload endpoint is there
    _outages: int = 0  # outages set so far: each gets its own state file

    @property
    def http_url(self):
        return f"http://127.0.0.1:{self.http_port}"

    @property
    def https_url(self):
        return f"https://127.0.0.1:{self.https_port}" if self.https_port else None

    @property
    def url(self):
        """Base address the program is given (--nextcloud-url): HTTPS when it runs."""
        return self.https_url or self.http_url

    @property
    def user(self):
        return next(iter(self.users))

    @property
    def password(self):
        return self.users[self.user]

    def files_url(self, user=None, base=None):
        return f"{base or self.url}/remote.php/dav/files/{user or self.user}"

    def webdav_url(self, base=None):
        return f"{base or self.url}/remote.php/webdav"

    def path(self, relative=""):
        """Where a remote path (relative to the user's files) lies on disk."""
        return self.data_dir / relative

    def seed(self, relative, content=b""):
        """Put a file on the server as if uploaded earlier (parent folders included)."""
        target = self.path(relative)
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(content.encode("utf-8") if isinstance(content, str) else content)
        self._hand_over(target)
        return target

    def mkdir(self, relative):
        target = self.path(relative)
        target.mkdir(parents=True, exist_ok=True)
        self._hand_over(target)
        return target

    def clear_data(self):
        for entry in self.data_dir.iterdir():
            if entry.is_dir() and not entry.is_symlink():
                shutil.rmtree(entry)
            else:
                entry.unlink()

    def set_fault(self, method, path, status, body="", location=None):
        """Answer `status` with `body` for `method` ("*" for any) on the decoded `path`,
        with a Location header when `location` is given (a redirect)."""
        if any(c in text for text in (path, location or "") for c in "\t\n"):
            raise ValueError("fault paths and locations cannot hold tabs or line feeds")
        rules = self._rules_path()
        index = len(rules.read_text(encoding="utf-8").splitlines()) if rules.exists() else 0
        body_file = self.dir / f"fault-{index}.body"
        body_file.write_bytes(body.encode("utf-8") if isinstance(body, str) else body)
        os.chmod(body_file, 0o644)
        with open(rules, "a", encoding="utf-8") as f:
            f.write(f"{method}\t{path}\t{int(status)}\t{body_file}\t{location or ''}\n")
        os.chmod(rules, 0o644)

    def set_outage(self, seconds, status=503, methods=("PUT",), after=0, retry_after=None,
                   prefix="/remote.php/dav/files/", body="Service Unavailable"):
        """Apache refuses every request of methods below prefix (the decoded
        path) with status and body (and Retry-After: retry_after when given)
        for seconds, from the first one it refuses, once after of them were let
        through; then serves them again. Replaces an earlier outage."""
        if any(c in text for text in (prefix, *methods) for c in "\t\n,"):
            raise ValueError("outage methods and paths cannot hold tabs, line feeds or commas")
        self._outage_path().unlink(missing_ok=True)
        run = self.dir / "run"
        for state in run.glob("outage-*.state"):
            state.unlink(missing_ok=True)
        self._outages += 1
        body_file = self.dir / f"outage-{self._outages}.body"
        body_file.write_bytes(body.encode("utf-8") if isinstance(body, str) else body)
        os.chmod(body_file, 0o644)
        line = "\t".join([",".join(methods), prefix, str(int(status)), str(float(seconds)), str(int(after)),
                          "" if retry_after is None else str(int(retry_after)),
                          str(run / f"outage-{self._outages}.state"), str(body_file)])
        temporary = self._outage_path().with_suffix(".new")
        temporary.write_text(line + "\n", encoding="utf-8")
        os.chmod(temporary, 0o644)
        os.replace(temporary, self._outage_path())

    def clear_faults(self):
        """No fault rules and no outage of Apache's own paths."""
        self._rules_path().unlink(missing_ok=True)
        self._outage_path().unlink(missing_ok=True)

    def requests(self):
        """Requests served so far, oldest first, from the access log. Apache
        writes a line when its answer has gone out, so a request answered
        quickly may be written before one that came earlier: the records are
        ordered by the time each request arrived."""
        records = []
        log = self.dir / "access.log"
        if not log.exists():
            return records
        for line in log.read_bytes().decode("utf-8", "replace").splitlines():
            values = [_unescape(v) for v in line.split("\t")]
            record = dict(zip(LOG_FIELDS, values))
            method, _, rest = record.get("request", "").partition(" ")
            record["method"] = method
            record["uri"] = rest.rsplit(" ", 1)[0] if " HTTP/" in rest else rest
            records.append(record)
        return sorted(records, key=lambda r: int(r["started_usec"]) if r.get("started_usec", "").isdigit() else 0)

    def upload_requests(self):
        """Requests the chunked upload endpoint served, in the order it answered them."""
        return self.chunking.requests()

    def upload_folders(self):
        """Upload folders left on the server, as "<user>/<id>"."""
        return self.chunking.folders()

    def set_upload_fault(self, method, status, chunk=None, times=None, body="", location=None, **held):
        """The endpoint answers `status` with `body` for `method` (on chunk name `chunk`), `times` times (None: always),
        with a Location header when `location` is given (a redirect);
        held: a MOVE answered late while its join goes on or never completes (after, join, locked)."""
        self.chunking.set_fault(method, status, chunk, times, body, location, **held)

    def set_upload_outage(self, **outage):
        """An outage of the endpoint (chunking.ChunkingEndpoint.set_outage):
        after_chunks, seconds, status, methods, retry_after, mode, body."""
        self.chunking.set_outage(**outage)

    def error_log(self):
        log = self.dir / "error.log"
        return log.read_text(encoding="utf-8", errors="replace") if log.exists() else ""

    def stop(self):
        proc.stop_process(self.process)
        if self.chunking:
            self.chunking.stop()
        if self.owns_dir:
            shutil.rmtree(self.dir, ignore_errors=True)

    def kill(self):
        """Stop abruptly: every Apache process of this instance, and the chunked upload endpoint, get SIGKILL."""
        proc.kill_group(self.process)
        if self.chunking:
            self.chunking.kill()

    def _rules_path(self):
        return self.dir / "faults.tsv"

    def _outage_path(self):
        return self.dir / "outage.tsv"

    def _hand_over(self, target):
        # Give the new file and any new parent folders to the workers.
        target = Path(target)
        for part in [target, *target.parents]:
            if part == self.data_dir or self.data_dir not in part.parents:
                break
            proc.give_to_workers(part)


def _unescape(value):
    # Apache escapes '"' and '\' and writes other unprintable bytes as \xhh.
    raw = re.sub(rb"\\x([0-9a-fA-F]{2})", lambda m: bytes([int(m.group(1), 16)]), value.encode("utf-8"))
    text = raw.decode("utf-8", "replace").replace('\\"', '"').replace("\\\\", "\\")
    return "" if text == "-" else text


def start_webdav(users, base_dir=None, data_dir=None, ca=None, https=True, cert=None, key=None,
                 http2=False, http_port=0, https_port=0, chunking=False, etags=True):
    """Start Apache; returns a WebdavServer. users: {name: password}.

    base_dir holds the instance (config, logs, runtime files); a new temporary
    folder when None. data_dir is the served folder (base_dir/data when None).
    HTTPS uses cert/key, by default the CA's server certificate.
    http2 offers HTTP/2 on the HTTPS listener as many Nextcloud servers do.
    chunking adds Nextcloud's chunked upload endpoint (chunking/chunking_http.py).
    etags=False serves files without ETags (FileETag None: no ETag header, an
    empty getetag), as a server that keeps none; their modification times
    alone tell one version of a file from another.
    """
    apache = proc.require_tool("/usr/sbin/apache2", "Debian package apache2")
    proc.require_tool("htpasswd", "Debian package apache2-utils")
    if not users:
        raise ValueError("at least one user is needed")
    if https:
        cert, key = server_pair(ca, cert, key)

    base, owns = proc.instance_dir(base_dir, "tavrel-webdav-")
    os.chmod(base, 0o755)
    data = Path(data_dir) if data_dir else base / "data"
    data.mkdir(parents=True, exist_ok=True)
    run_dir = base / "run"
    run_dir.mkdir(exist_ok=True)
    proc.give_to_workers(run_dir)
    proc.give_to_workers(data)
    _check_reachable(data)
    (base / "htdocs").mkdir(exist_ok=True)
    _write_htpasswd(base / "htpasswd", users)
    (base / "fault.lua").write_text(FAULT_HOOK.format(rules=base / "faults.tsv", outage=base / "outage.tsv"),
                                    encoding="utf-8")

    endpoint = start_chunking(base, data, users) if chunking else None
    last_error = ""
    for _ in range(5):
        ports = (http_port or proc.free_port(), (https_port or proc.free_port()) if https else None)
        _write_config(base, data, run_dir, users, ports, cert, key, http2, endpoint, etags)
        with open(base / "startup.log", "wb") as startup_log:
            process = proc.popen([apache, "-f", str(base / "httpd.conf"), "-DFOREGROUND"],
                                 stdout=subprocess.DEVNULL, stderr=startup_log)
        ready = proc.wait_for_port(ports[0], process) and (not https or proc.wait_for_port(ports[1], process))
        if ready:
            return WebdavServer(base, data, dict(users), ports[0], ports[1], process, owns_dir=owns,
                                chunking=endpoint)
        proc.stop_process(process)
        last_error = (base / "error.log").read_text(errors="replace") if (base / "error.log").exists() else ""
        last_error += (base / "startup.log").read_text(errors="replace")
        if http_port or https_port:
            break
    if endpoint:
        endpoint.stop()
    raise RuntimeError(f"Apache did not start: {last_error[-2000:]}")


def _check_reachable(folder):
    # Workers run as www-data when we are root: every folder above the data
    # must let others pass, or each request fails with 403.
    if os.geteuid() != 0:
        return
    for parent in Path(folder).resolve().parents:
        if not os.stat(parent).st_mode & 0o001:
            raise ValueError(f"{parent} is closed to www-data; put the WebDAV folders elsewhere "
                             "(for example under the system's temporary folder)")


def _write_htpasswd(path, users):
    path.unlink(missing_ok=True)
    for index, (user, password) in enumerate(users.items()):
        if not re.fullmatch(r"[A-Za-z0-9._@-]+", user):
            raise ValueError(f"user name {user!r} cannot go into a Location path")
        # The password goes through stdin, never the command line.
        flags = "-ciB" if index == 0 else "-iB"
        subprocess.run(["htpasswd", flags, "-C", "5", str(path), user], input=password.encode("utf-8"),
                       check=True, capture_output=True, timeout=30)
    os.chmod(path, 0o644)


def _write_config(base, data, run_dir, users, ports, cert, key, http2, endpoint=None, etags=True):
    http_port, https_port = ports
    root = os.geteuid() == 0
    text = CONFIG.format(
        dir=base, run=run_dir, data=data, http_port=http_port, log_format=LOG_FORMAT,
        user_group="User www-data\nGroup www-data" if root else "",
        load_modules="\n".join(f"LoadModule {name} {MODULES_DIR / so}"
                               for name, so in MODULES + (PROXY_MODULES if endpoint else [])),
        https_listen=f"Listen 127.0.0.1:{https_port} https" if https_port else "",
        protocols="Protocols h2 http/1.1" if http2 else "Protocols http/1.1",
        user_aliases="\n".join(USER_ALIAS.format(user=u, data=data) for u in users),
        chunking=CHUNKING.format(url=endpoint.url) if endpoint else "",
        file_etag="" if etags else "    FileETag None",
        https_vhost=HTTPS_VHOST.format(run=run_dir, https_port=https_port, cert=cert, key=key) if https_port else "",
    )
    (base / "httpd.conf").write_text(text, encoding="utf-8")
