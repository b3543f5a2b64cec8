# Sieve script fragment for Dovecot (Pigeonhole) with the extprograms
# plugin: decrypt PGP/MIME encrypted mail on delivery.
#
# Needs the settings in 90-mailunwrap.conf, and mailunwrap-or-pass in the
# filter directory (sieve_filter_bin_dir), for example:
#   ln -s /usr/bin/mailunwrap-or-pass /usr/lib/dovecot/sieve-filter/
#
# "filter" counts any exit status but 0 as "not filtered" and keeps the
# message as it was; mailunwrap-or-pass always hands a message back (the
# decrypted one, or the original unchanged) and fails (status 75) only on
# its own trouble, so the message is never lost. Used as a test, a failed
# run does not stop the rest of the script. Sieve cannot ask the mail
# server to try again, so on the wrapper's own trouble (no room for its
# temporary files) the message is kept undecrypted, with a line in syslog.
# mailunwrap runs under the wrapper's memory, CPU-time and wall-time limits
# (see man mailunwrap-or-pass); its reports go to syslog (facility mail,
# tag "mailunwrap"), not to Dovecot.
# mailunwrap reads its keys from $HOME/.gnupg/secring.gpg of the user the
# mail is delivered to.

require ["vnd.dovecot.filter"];

if header :contains "Content-Type" "multipart/encrypted" {
    if filter "mailunwrap-or-pass" {
        # The message is now the decrypted one (or the original, when it
        # was not for one of your keys). Rules below see that message.
    }
}
