"""What the end-to-end tests hand the program as settings: its YAML
configuration files, and what the Vault stand-in holds and answers.

A configuration is a plain dict, put together from the sections below and
written out by write_settings(): YAML block mappings whose every value is a
JSON text, which YAML reads as a double-quoted scalar, so that backslashes,
colons, braces and Cyrillic reach the program as given; a key whose value is
None is left out.

The builders only build. A test puts secrets into Vault itself
(vault.set_secret, vault.set_raw), where test_secrets.py sees that it must
look for them in the run's output.
"""

import json
from pathlib import Path

# Where the stand-in keeps the secrets of the examples: the mount of the
# key/value engine.
MOUNT = "secrets"


# ---- configuration files -----------------------------------------------------------------

def settings_yaml(settings):
    """The YAML text of a configuration (nested dicts; None leaves a key out)."""
    return "".join(line + "\n" for line in _lines(settings, ""))


def _lines(settings, indent):
    for key, value in settings.items():
        if value is None:
            continue
        if isinstance(value, dict):
            yield f"{indent}{key}:"
            yield from _lines(value, indent + "  ")
        else:
            yield f"{indent}{key}: {json.dumps(value, ensure_ascii=False)}"


def write_settings(folder, settings, name="tavrel.yaml"):
    """The configuration written as the file name in folder; returns its path."""
    path = Path(folder) / name
    path.write_text(settings_yaml(settings), encoding="utf-8")
    return path


# ---- the vault section and the records that name where a secret lies ----------------------

def vault_settings(url, role_id, secret_id, **records):
    """Vault's keys: its address, the AppRole login, and records naming where
    the secrets of the commands lie (nextcloudSecrets=, s3Secrets=)."""
    return {"url": url, "roleId": role_id, "secretId": secret_id, **records}


def nextcloud_secrets(secret_key, secret_path="Internal/Services/Nextcloud", mount=MOUNT):
    """vault.nextcloudSecrets: the Nextcloud password is the value of
    secret_key in the secret at mount/secret_path."""
    return {"apiKeySecrets": mount, "secretPath": secret_path, "secretKey": secret_key}


def s3_secrets(access_id, secret_key, secret_path="Internal/Services/S3/Tavrel", mount=MOUNT):
    """vault.s3Secrets: the S3 access id and secret key are the values of the
    keys access_id and secret_key in the secret at mount/secret_path."""
    return {"apiKeySecrets": mount, "secretPath": secret_path, "accessId": access_id, "secretKey": secret_key}


def server_secrets(server_name="SRV01", jira_key="ABC", secret_path="Clients/%1%/%2%", mount=MOUNT):
    """serverSecrets: the record of one server, in the secret at
    mount/secret_path with %1% the Jira key and %2% the server's name (the
    host name when it is None)."""
    return {"apiKeySecrets": mount, "secretPath": secret_path, "serverName": server_name, "jiraKey": jira_key}


def server_secrets_settings(url, role_id, secret_id, **server):
    """The file vault server-secrets reads: Vault's keys at the top level and
    serverSecrets (server: the arguments of server_secrets)."""
    return {**vault_settings(url, role_id, secret_id), "serverSecrets": server_secrets(**server)}


def vault_address(tavrel, server):
    """A Vault stand-in's address as the settings give it. Under Wine, curl's
    Schannel check against a CA file matches host names only, not IP
    addresses, so the Windows build is pointed at localhost."""
    return server.url.replace("://127.0.0.1:", "://localhost:") if tavrel.is_windows else server.url


# ---- Vault's answers -----------------------------------------------------------------------

def login_answer(client_token, **auth):
    """Vault's answer to an AppRole login: the client token, and more fields of auth."""
    return {"auth": {"client_token": client_token, **auth}}


def secret_answer(data, **fields):
    """Vault's answer to the read of a key/value secret (version 2): its data,
    and more fields beside it (metadata=)."""
    return {"data": {"data": data, **fields}}


def error_answer(*errors):
    """Vault's answer to a request it refuses: the errors it names."""
    return {"errors": list(errors)}
