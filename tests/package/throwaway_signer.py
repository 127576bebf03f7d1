"""Throwaway code-signing certificates, made with openssl in a folder the
caller owns: nothing of them is kept in the repository."""
import os
import subprocess

# openssl ca's smallest configuration: a self-signed certificate with the
# dates given on its command line.
CA_CONFIG = """[ca]
default_ca = throwaway
[throwaway]
database = {folder}/{name}.index
new_certs_dir = {folder}
serial = {folder}/{name}.serial
default_md = sha256
policy = anything
unique_subject = no
x509_extensions = signer
[anything]
commonName = supplied
[signer]
keyUsage = critical,digitalSignature
extendedKeyUsage = {usage}
"""


def openssl(*args):
    subprocess.run(["openssl"] + list(args), check=True, capture_output=True)


def make_signer(folder, name="signer", password="correct horse", extended_usage="codeSigning",
                with_key=True, expired=False):
    """Makes NAME.pfx (PKCS#12 with the key unless with_key is false),
    NAME.crt (the certificate, PEM) and NAME.password (the password and a
    line break) in folder. The certificate is valid for 30 days from now, or
    for one day in 2020 when expired. Returns (pfx, crt, password file)."""
    key = os.path.join(folder, name + ".key")
    crt = os.path.join(folder, name + ".crt")
    pfx = os.path.join(folder, name + ".pfx")
    password_file = os.path.join(folder, name + ".password")
    with open(password_file, "w") as f:
        f.write(password + "\n")
    subject = "/CN=Quillvane Test Signer %s" % name
    if expired:
        config = os.path.join(folder, name + ".cnf")
        with open(config, "w") as f:
            f.write(CA_CONFIG.format(folder=folder, name=name, usage=extended_usage))
        open(os.path.join(folder, name + ".index"), "w").close()
        with open(os.path.join(folder, name + ".serial"), "w") as f:
            f.write("01\n")
        csr = os.path.join(folder, name + ".csr")
        openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-subj", subject, "-out", csr)
        openssl("ca", "-batch", "-config", config, "-selfsign", "-keyfile", key, "-in", csr,
                "-startdate", "20200101000000Z", "-enddate", "20200102000000Z", "-out", crt)
    else:
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", crt, "-days", "30",
                "-subj", subject, "-addext", "keyUsage=critical,digitalSignature",
                "-addext", "extendedKeyUsage=" + extended_usage)
    export = ["pkcs12", "-export", "-in", crt, "-out", pfx, "-passout", "file:" + password_file]
    export += ["-inkey", key] if with_key else ["-nokeys"]
    openssl(*export)
    os.remove(key)
    return pfx, crt, password_file
