#!/usr/bin/env bash
# Makes the bundled example: a secret key ring without passphrase
# (examples/secring.gpg) and a PGP/MIME message encrypted and signed to it
# with gpg (examples/message.eml). Run from anywhere; needs gpg.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
gh=$(mktemp -d)
trap 'gpgconf --homedir "$gh" --kill all 2>/dev/null || true; rm -rf "$gh"' EXIT
g() { gpg --homedir "$gh" --batch --quiet --pinentry-mode loopback --passphrase '' "$@"; }

g --quick-gen-key 'Example User <user@example.org>' rsa2048 sign 0
fpr=$(g --list-keys --with-colons user@example.org | awk -F: '/^fpr/ {print $10; exit}')
g --quick-add-key "$fpr" rsa2048 encr 0
g --export-secret-keys user@example.org >"$here/secring.gpg"

# The signed entity is canonical MIME: CR LF line ends throughout.
printf 'Content-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: 7bit\r\n\r\nHello from the mailunwrap example.\r\nThis text was encrypted and signed with gpg.\r\n' >"$gh/entity"
payload=$(g --armor --trust-model always --sign --encrypt -u user@example.org -r user@example.org <"$gh/entity")
boundary='=-=example-boundary=-='
{
  printf 'From: Example Sender <sender@example.org>\r\n'
  printf 'To: Example User <user@example.org>\r\n'
  printf 'Subject: An encrypted example\r\n'
  printf 'Date: Sun, 13 Dec 2026 12:00:00 +0000\r\n'
  printf 'Message-ID: <example.1@example.org>\r\n'
  printf 'MIME-Version: 1.0\r\n'
  printf 'Content-Type: multipart/encrypted; protocol="application/pgp-encrypted";\r\n\tboundary="%s"\r\n' "$boundary"
  printf '\r\n'
  printf 'This is an OpenPGP/MIME encrypted message (RFC 3156).\r\n'
  printf -- '--%s\r\n' "$boundary"
  printf 'Content-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n\r\n'
  printf -- '--%s\r\n' "$boundary"
  printf 'Content-Type: application/octet-stream; name="encrypted.asc"\r\n\r\n'
  printf '%s\n' "$payload" | sed 's/$/\r/'
  printf -- '--%s--\r\n' "$boundary"
} >"$here/message.eml"
echo "wrote $here/secring.gpg and $here/message.eml"
