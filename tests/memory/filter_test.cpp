#include "memory/filter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace indexer = memory::indexer;

TEST(Filter, PathRules)
{
    struct Case {
        std::string path;
        bool excluded;
    };
    const Case cases[] = {
        { "src/Build/x.ts", true },
        { "dist", true },
        { "a/.git/config", true },
        { "packages/web/Dist/app.js", true },
        { "a\\node_modules\\b.js", true },
        { "x/.next/y.js", true },
        { "target/debug/a.rs", true },
        { "vendor/a.go", true },
        { "coverage/lcov.info", true },
        { "yarn.lock", true },
        { "poetry.lock", true },
        { "sub/bun.lock", true },
        { "Package-Lock.json", true },
        { "distribution/x.ts", false },
        { "builder.ts", false },
        { "pnpm-lock.yaml", false },
        { "src/lock.ts", false },
        { "a/.github/x.yml", false },
        // Bytes that are no UTF-8 neither hide a folder nor make a lock file's name.
        { "caf\xE9/Build/x.ts", true },
        { "\xE9" "build/x.ts", false },
        { "x\xE9.lock", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::filesystem::path path = c.path;
        EXPECT_EQ(indexer::is_excluded_path(path.native(), path.filename().native()), c.excluded);
    }
}

TEST(Filter, SizeBinaryAndUtf8Rules)
{
    EXPECT_FALSE(indexer::is_too_large(2097152, 2097152));
    EXPECT_TRUE(indexer::is_too_large(2097153, 2097152));
    EXPECT_TRUE(indexer::is_binary(std::string("text\0more", 9)));
    EXPECT_FALSE(indexer::is_binary("plain text"));
    EXPECT_TRUE(indexer::is_not_utf8("caf\xE9 cr\xE8me"));
    EXPECT_FALSE(indexer::is_not_utf8("café crème"));
}

TEST(Filter, SensitiveNames)
{
    struct Case {
        std::string name;
        bool sensitive;
    };
    const Case cases[] = {
        { ".env", true },
        { ".env.local", true },
        { ".ENV.production", true },
        { "server.KEY", true },
        { "cert.pem", true },
        { "aws_credentials.json", true },
        { "MySecretStore.swift", true },
        { "id_rsa", true },
        { "id_dsa", true },
        { "id_ecdsa", true },
        { "id_ed25519", true },
        { "id_ecdsa_sk", true },
        { "id_ed25519_sk", true },
        { "putty.ppk", true },
        { "Deploy.PPK", true },
        { "prod.env", true },
        { ".staging.env", true },
        { ".env-staging", true },
        { ".env_local", true },
        { "app.env.example", true },
        { ".npmrc", true },
        { ".netrc", true },
        { ".pypirc", true },
        { ".git-credentials", true },
        { "env.ts", false },
        { "vite-env.d.ts", false },
        { "npmrc.md", false },
        { ".envrc", false },
        { "environment.md", false },
        { "keys.ts", false },
        { "id_rsa.pub", false },
        { "id_ed25519.pub", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(indexer::is_sensitive_file(c.name, "nothing to see"), c.sensitive);
    }
}

TEST(Filter, SensitiveContent)
{
    // Key bodies without their PEM header: the first 32 characters carry the structure, the
    // rest only makes the line as long as a body line is.
    const std::string tail(40, 'A');
    struct Case {
        std::string label, content;
        bool sensitive;
    };
    const Case cases[] = {
        { "PKCS#8", "x\n-----BEGIN PRIVATE KEY-----\nMIIE\n", true },
        { "RSA", "-----BEGIN RSA PRIVATE KEY-----", true },
        { "OpenSSH", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3Bl\n", true },
        { "EC", "-----BEGIN EC PRIVATE KEY-----\n", true },
        { "DSA", "-----BEGIN DSA PRIVATE KEY-----\n", true },
        { "ENCRYPTED", "-----BEGIN ENCRYPTED PRIVATE KEY-----\n", true },
        { "PGP", "-----BEGIN PGP PRIVATE KEY BLOCK-----\n", true },
        { "lower-case header", "-----begin openssh private key-----\n", true },
        { "header split over lines", "-----BEGIN CERTIFICATE-----\nPRIVATE KEY-----\n", false },
        { "PUBLIC KEY", "-----BEGIN PUBLIC KEY-----\nMIIB\n", false },
        { "PRIVATE alone", "this is PRIVATE\n", false },
        { "header without dashes", "BEGIN RSA PRIVATE KEY\n", false },
        { "AWS key id", "key: AKIAABCDEFGHIJKLMNOP", true },
        { "aws key id in lower case", "key: akiaabcdefghijklmnop", false },
        { "GitHub token", "token ghp_abcdefghijklmnopqrstuvwxyz0123456789", true },
        { "OpenAI project key", "sk-proj-abcdefgh", true },
        { "OpenAI plain key", "sk-abcdefgh", false },
        { "STRIPE_API_KEY 26 letters", "STRIPE_API_KEY = 'abcdefghijklmnopqrstuvwxyz'", true },
        { "STRIPE_API_KEY 19 letters", "STRIPE_API_KEY = 'abcdefghijklmnopqrs'", false },
        { "value with ${", "STRIPE_API_KEY = '${abcdefghijklmnopqrstuvwxyz}'", false },
        { "value with process.env", "STRIPE_API_KEY = process.env.STRIPE_API_KEY_VALUE", false },
        { "API_KEY 20 characters", "API_KEY=abcdefghijklmnopqrst", true },
        { "apiKey with a colon", "apiKey: 'abcdefghijklmnopqrstuvwxyz'", false },
        { "GITHUB_AUTH_TOKEN", "GITHUB_AUTH_TOKEN=\"0123456789012345678901234567890123456789\"", true },
        { "MYAPI_KEY", "myapi_key = abcdefghijklmnopqrstuvwxyz", true },
        { "in a comment", "// OPENAI_API_KEY=abcdefghijklmnopqrstuvwxyz", true },
        { "second line", "x = 1\r\nCLIENT_SECRET = \"abcdefghijklmnopqrstuvwxyz\"\r\n", true },
        { "after lines without =", "x = 1\nshort\n\nSTRIPE_API_KEY='abcdefghijklmnopqrstuvwxyz'", true },
        { "only a line's first = counts", "a=1 STRIPE_API_KEY = 'abcdefghijklmnopqrstuvwxyz'", false },
        { "the key ends at its line", "STRIPE_API_KEY\n= 'abcdefghijklmnopqrstuvwxyz'", false },
        { "mixed-case header", "x\n-----Begin Rsa Private Key-----\n", true },
        { "header after a longer dash run", "--------BEGIN EC PRIVATE KEY-----\n", true },
        { "YAML PKCS#8 RSA", "private_key: MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSj" + tail + "\n", true },
        { "YAML block under another name", "deploy:\n  signing_key: |\n    MIIEowIBAAKCAQEA0JRE1ZYCA738jI/q" + tail + "\n", true },
        { "JSON string after an escaped line break", R"({"key": "\nMIIEowIBAAKCAQEA0JRE1ZYCA738jI/q)" + tail + "\"}", true },
        { "SEC1 EC", "ec = \"MHcCAQEEIO+rjmpWt9eH/5ykomG+GZm5" + tail + "\"", true },
        { "PKCS#8 Ed25519", "k: MC4CAQAwBQYDK2VwBCIEIIWEKT3Lo8ST" + std::string(32, 'A'), true },
        { "encrypted PKCS#8 (PBES2)", "k: MIIFLTBXBgkqhkiG9w0BBQ0wSjApBgkq" + tail, true },
        { "encrypted PKCS#8 (PKCS#12 scheme)", "k: MIIE6jAcBgoqhkiG9w0BDAEDMA4ECPh6" + tail, true },
        { "OpenSSH", "k: b3BlbnNzaC1rZXktdjEAAAAABG5vbmUA" + tail, true },
        { "a body line shorter than 64", "k: MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSj", false },
        { "a key body inside other base64", "k: AAAAMIIEvQIBADANBgkqhkiG9w0BAQEFAASC" + tail, false },
        { "public key", "k: MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKC" + tail, false },
        { "certificate", "k: MIIC+TCCAeGgAwIBAgIUYBgeOic4zmw6jmxy" + tail, false },
        { "SSH public key", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAILY+wd015mWOF3oPMsrqLQ0vfAibBk/Ax97wAByBYnTC me@host", false },
        { "PNG data URL", "src: data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==", false },
        { "Stripe live secret key", "stripe.key = 'sk_live_51H8abcdefghijklmnop'", true },
        { "Stripe restricted key", "rk_live_51H8abcdefghijklmnop", true },
        { "Slack bot token", "token: xoxb-1234-5678-abcdef", true },
        { "Slack user token", "xoxp-1234-5678-abcdef", true },
        { "Slack app token", "xoxa-2-1234-abcdef", true },
        { "GitHub fine-grained token", "github_pat_11ABCDEFG0123456789_abcdefghijkl", true },
        { "GitLab personal token", "glpat-abcdefghij0123456789", true },
        { "a prefix ending the content at an odd place", "xAKIA", true },
        { "a prefix ending the content at an even place", "xyAKIA", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(indexer::is_sensitive_file("notes.txt", c.content), c.sensitive);
    }
}

} // namespace
