"""Debian's Apache httpd with mod_dav as the Nextcloud stand-in."""
