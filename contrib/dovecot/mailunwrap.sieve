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

# --mark adds the field "Mailunwrap-Decrypted: yes" to the decrypted
# message and takes that field out of every message the wrapper hands on,
# so that no sender can forge it: the wrapper also runs for mail that comes
# with the field.

require ["vnd.dovecot.filter"];

if anyof (header :contains "Content-Type" "multipart/encrypted",
          exists "Mailunwrap-Decrypted") {
    if filter "mailunwrap-or-pass" ["--mark"] {
        # The message is now the decrypted one (or the original, when it
        # was not for one of your keys).
    }
}

# Every rule after this one, in this script and in the user's own, sees
# the decrypted message: "redirect" (with or without :copy) sends the plain
# text on, unencrypted. Keep decrypted mail from such a rule by its field,
# for example:
#
#   if not header :is "Mailunwrap-Decrypted" "yes" {
#       redirect :copy "elsewhere@example.net";
#   }
