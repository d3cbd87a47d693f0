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

// One row per kind of credential, with what must stay indexable beside it. A file is kept out
// whole, by its name or by its content.
TEST(Filter, Credentials)
{
    // Key bodies without their PEM header: the first 32 characters carry the structure, the
    // rest only makes the line as long as a body line is.
    const std::string tail(40, 'A');
    const std::string hex32 = "7f3a9c2e1b8d4f6a0e5c3b9d2a7f1e4c";
    const std::string alnum36 = "a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R8";
    struct Case {
        std::string kind, name, content;
        bool kept_out;
    };
    const std::string notes = "notes.txt";
    const Case cases[] = {
        // Credential files by name.
        { "dotenv", ".env", "", true },
        { "dotenv, an environment after", ".env.local", "", true },
        { "dotenv, in upper case", ".ENV.production", "", true },
        { "dotenv, an environment before", "prod.env", "", true },
        { "dotenv, hidden, before", ".staging.env", "", true },
        { "dotenv, a dash", ".env-staging", "", true },
        { "dotenv, an underscore", ".env_local", "", true },
        { "dotenv sample", "app.env.example", "", true },
        { "not dotenv: a module", "env.ts", "", false },
        { "not dotenv: types", "vite-env.d.ts", "", false },
        { "not dotenv: direnv", ".envrc", "", false },
        { "not dotenv: a document", "environment.md", "", false },
        { "key file", "server.KEY", "", true },
        { "certificate file", "cert.pem", "", true },
        { "name holding credentials", "aws_credentials.json", "", true },
        { "name holding secret", "MySecretStore.swift", "", true },
        { "not a key file", "keys.ts", "", false },
        { "PuTTY key", "putty.ppk", "", true },
        { "PuTTY key, upper case", "Deploy.PPK", "", true },
        { "SSH key rsa", "id_rsa", "", true },
        { "SSH key dsa", "id_dsa", "", true },
        { "SSH key ecdsa", "id_ecdsa", "", true },
        { "SSH key ed25519", "id_ed25519", "", true },
        { "SSH key ecdsa-sk", "id_ecdsa_sk", "", true },
        { "SSH key ed25519-sk", "id_ed25519_sk", "", true },
        { "SSH public key rsa", "id_rsa.pub", "", false },
        { "SSH public key ed25519", "id_ed25519.pub", "", false },
        { "npm logins", ".npmrc", "", true },
        { "not npm logins", "npmrc.md", "", false },
        { "netrc", ".netrc", "", true },
        { "pypirc", ".pypirc", "", true },
        { "git credentials", ".git-credentials", "", true },
        { "PostgreSQL passwords", ".pgpass", "localhost:5432:app:admin:hunter2x\n", true },
        { "MySQL client options", ".my.cnf", "[client]\n", true },
        { "Terraform state", "terraform.tfstate", R"({"version": 4, "resources": []})", true },
        { "Terraform state backup", "terraform.tfstate.backup", "{}", true },
        { "Terraform code", "main.tf", "resource \"db\" \"main\" {\n  password = var.db_password\n}\n", false },
        { "container logins", "config.json", R"({"auths": {"https://index.docker.io/v1/": {"auth": "dXNlcjpodW50ZXIy"}}})", true },
        { "podman logins", "auth.json", R"({"auths": {"quay.io": {}}})", true },
        { "config.json without logins", "config.json", R"({"compilerOptions": {"strict": true}})", false },

        // Private keys, with their PEM header or in any wrapper.
        { "PEM PKCS#8", notes, "x\n-----BEGIN PRIVATE KEY-----\nMIIE\n", true },
        { "PEM RSA", notes, "-----BEGIN RSA PRIVATE KEY-----", true },
        { "PEM OpenSSH", notes, "-----BEGIN OPENSSH PRIVATE KEY-----\nb3Bl\n", true },
        { "PEM EC", notes, "-----BEGIN EC PRIVATE KEY-----\n", true },
        { "PEM DSA", notes, "-----BEGIN DSA PRIVATE KEY-----\n", true },
        { "PEM encrypted", notes, "-----BEGIN ENCRYPTED PRIVATE KEY-----\n", true },
        { "PGP", notes, "-----BEGIN PGP PRIVATE KEY BLOCK-----\n", true },
        { "PEM in lower case", notes, "-----begin openssh private key-----\n", true },
        { "PEM in mixed case", notes, "x\n-----Begin Rsa Private Key-----\n", true },
        { "PEM after a longer dash run", notes, "--------BEGIN EC PRIVATE KEY-----\n", true },
        { "PEM in a JSON string", "service.json", R"({"private_key": "-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----\n"})", true },
        { "not a key: a header split over lines", notes, "-----BEGIN CERTIFICATE-----\nPRIVATE KEY-----\n", false },
        { "not a key: a public key", notes, "-----BEGIN PUBLIC KEY-----\nMIIB\n", false },
        { "not a key: PRIVATE alone", notes, "this is PRIVATE\n", false },
        { "not a key: no dashes", notes, "BEGIN RSA PRIVATE KEY\n", false },
        { "DER body, YAML, PKCS#8 RSA", notes, "private_key: MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSj" + tail + "\n", true },
        { "DER body, a YAML block under another name", notes, "deploy:\n  signing_key: |\n    MIIEowIBAAKCAQEA0JRE1ZYCA738jI/q" + tail + "\n", true },
        { "DER body after an escaped line break", notes, R"({"key": "\nMIIEowIBAAKCAQEA0JRE1ZYCA738jI/q)" + tail + "\"}", true },
        { "DER body, SEC1 EC", notes, "ec = \"MHcCAQEEIO+rjmpWt9eH/5ykomG+GZm5" + tail + "\"", true },
        { "DER body, PKCS#8 Ed25519", notes, "k: MC4CAQAwBQYDK2VwBCIEIIWEKT3Lo8ST" + std::string(32, 'A'), true },
        { "DER body, encrypted PKCS#8 (PBES2)", notes, "k: MIIFLTBXBgkqhkiG9w0BBQ0wSjApBgkq" + tail, true },
        { "DER body, encrypted PKCS#8 (PKCS#12 scheme)", notes, "k: MIIE6jAcBgoqhkiG9w0BDAEDMA4ECPh6" + tail, true },
        { "OpenSSH body", notes, "k: b3BlbnNzaC1rZXktdjEAAAAABG5vbmUA" + tail, true },
        { "not a key: a body line shorter than 64", notes, "k: MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSj", false },
        { "not a key: a body inside other base64", notes, "k: AAAAMIIEvQIBADANBgkqhkiG9w0BAQEFAASC" + tail, false },
        { "not a key: a public key body", notes, "k: MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKC" + tail, false },
        { "not a key: a certificate body", notes, "k: MIIC+TCCAeGgAwIBAgIUYBgeOic4zmw6jmxy" + tail, false },
        { "not a key: an SSH public key", notes, "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAILY+wd015mWOF3oPMsrqLQ0vfAibBk/Ax97wAByBYnTC me@host", false },
        { "not a key: a PNG data URL", notes, "src: data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==", false },
        { "PEM in base64 (kubeconfig)", "config", "users:\n- user:\n    client-key-data: LS0tLS1CRUdJTiBSU0EgUFJJVkFURSBLRVktLS0tLQpNSUlFb3dJQkFBS0NBUUVBMEpSRTFaWUNBNzM4akkvcQo=\n", true },
        { "not a key: a certificate in base64", "config", "    client-certificate-data: LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0tCk1JSUMrVENDQWVHZ0F3SUJBZ0lVWUJnZU9pYzR6bXc2am14eQo=\n", false },
        { "JSON Web Key, private", "jwk.json", R"({"kty": "EC", "crv": "P-256", "x": "f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU", "d": "jpsQnnGQmL-YBIffH1136cspYG6-0iY7X1fCE9-E9LI"})", true },
        { "not a key: a public JSON Web Key", "jwk.json", R"({"kty": "EC", "crv": "P-256", "x": "f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU"})", false },
        { "age secret key", notes, "# created: 2024-01-01\nAGE-SECRET-KEY-1QQPZRY9X8GF2TVDW0S3JN54KHCE6MUA7LQQPZRY9X8GF2TVDW0S3JN54KHCE6MUA\n", true },
        { "not a key: an age recipient", notes, "age1ql3z7hjy54pw3hyww5ayyfg7zqgvc7w3j2elw8zmrj2kg5sfn9aqmcac8p\n", false },
        { "minisign secret key", notes, "untrusted comment: minisign encrypted secret key\nRWRTY0IyAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n", true },
        { "not a key: a minisign public key", notes, "untrusted comment: minisign public key 1234\nRWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3\n", false },
        { "PuTTY key content", notes, "PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\n", true },

        // Tokens by their issuers' shapes.
        { "AWS key id", notes, "key: AKIAABCDEFGHIJKLMNOP", true },
        { "AWS key id at an odd place at the end", notes, "xAKIA", true },
        { "AWS key id at an even place at the end", notes, "xyAKIA", true },
        { "not AWS: lower case", notes, "key: akiaabcdefghijklmnop", false },
        { "AWS temporary key id", notes, "id=ASIAQWERTYUIOPASDFGH", true },
        { "not AWS: ASIA in a word", notes, "EURASIAQWERTYUIOPASDFGH", false },
        { "Google API key", notes, "https://maps.googleapis.com/maps/api/js?key=AIzaSyD-9tSrke72PouQMnMX-a7eZSW0jkFMBWY", true },
        { "Google OAuth client secret", notes, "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", true },
        { "Azure storage connection string", notes, "DefaultEndpointsProtocol=https;AccountName=x;AccountKey=" + std::string(86, 'Q') + "==", true },
        { "GitHub token", notes, "token ghp_abcdefghijklmnopqrstuvwxyz0123456789", true },
        { "GitHub OAuth token", notes, "gho_" + alnum36, true },
        { "GitHub fine-grained token", notes, "github_pat_11ABCDEFG0123456789_abcdefghijkl", true },
        { "not GitHub: a short gho_", notes, "const gho_count = 1;", false },
        { "GitLab personal token", notes, "glpat-abcdefghij0123456789", true },
        { "Hugging Face token", notes, "hf_" + alnum36.substr(0, 34), true },
        { "Slack bot token", notes, "token: xoxb-1234-5678-abcdef", true },
        { "Slack user token", notes, "xoxp-1234-5678-abcdef", true },
        { "Slack app token", notes, "xoxa-2-1234-abcdef", true },
        { "Slack webhook", notes, "curl -X POST https://hooks.slack.com/services/T00000000/B00000000/XXXXXXXXXXXXXXXXXXXXXXXX", true },
        { "not a webhook: the service's address alone", notes, "Post to hooks.slack.com/services/ with your hook.", false },
        { "Discord webhook", notes, "https://discord.com/api/webhooks/123456789012345678/" + alnum36 + alnum36, true },
        { "npm token", notes, "//registry.npmjs.org/:_authToken=npm_" + alnum36, true },
        { "not npm: a script variable", "package.json", R"({"scripts": {"x": "echo $npm_config_cache $npm_package_version"}})", false },
        { "PyPI token", notes, "password = pypi-AgEIcHlwaS5vcmc" + alnum36 + alnum36, true },
        { "OpenAI project key", notes, "sk-proj-abcdefgh", true },
        { "OpenAI earlier key", notes, "sk-" + alnum36 + "abcdefghijkl", true },
        { "not OpenAI: sk- and a short word", notes, "sk-abcdefgh", false },
        { "not OpenAI: a class name", notes, ".task-list-item-checkbox-wrapper-container-element {}", false },
        { "Anthropic key", notes, "sk-ant-api03-" + alnum36 + alnum36 + "-_abcdefghijklmnopqrstAA", true },
        { "Stripe live secret key", notes, "stripe.key = 'sk_live_51H8abcdefghijklmnop'", true },
        { "Stripe restricted key", notes, "rk_live_51H8abcdefghijklmnop", true },
        { "JWT", notes, "Authorization: Bearer eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4ifQ.SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c", true },
        { "JWT, unsigned", notes, "t = eyJhbGciOiJub25lIiwidHlwIjoiSldUIn0.eyJzdWIiOiIxMjM0NTY3ODkwIn0.", true },
        { "not a JWT: keyJoin", notes, "const keyJoin = items.map(keyJSON).join('.');", false },

        // Passwords in URLs.
        { "URL with a password", notes, "DATABASE_URL=postgres://user:pw@localhost:5432/app", true },
        { "URL with a password, no user", notes, "REDIS=redis://:s3cr3t@cache:6379/0", true },
        { "URL with a token in git's form", notes, "url = https://oauth2:glxyz123abc@gitlab.corp.internal/group/repo.git", true },
        { "not a password: a user alone", notes, "git clone ssh://git@github.com/org/repo.git", false },
        { "not a password: a placeholder", notes, "postgres://user:password@localhost/app", false },
        { "not a password: a template", notes, "postgres://${DB_USER}:${DB_PASSWORD}@db/app", false },
        { "not a password: the user's own name", notes, "amqp://guest:guest@localhost:5672/", false },
        { "not a password: a documentation's example", notes, "new URL('https://abc:xyz@example.com')", false },
        { "not a password: two colons", notes, "cvs -d http://:pserver:anoncvs@sources.redhat.com:/cvs/src", false },
        { "not a password: an @ in the path", notes, "https://unpkg.com/react@18/umd/react.js", false },
        { "not a password: a port", notes, "http://localhost:3000/@vite/client", false },

        // Assignments to credential-named keys, by "=" or ":".
        { "STRIPE_API_KEY, 26 letters", notes, "STRIPE_API_KEY = 'abcdefghijklmnopqrstuvwxyz'", true },
        { "STRIPE_API_KEY, 19 letters", notes, "STRIPE_API_KEY = 'abcdefghijklmnopqrs'", false },
        { "value with ${", notes, "STRIPE_API_KEY = '${abcdefghijklmnopqrstuvwxyz}'", false },
        { "value with process.env", notes, "STRIPE_API_KEY = process.env.STRIPE_API_KEY_VALUE", false },
        { "API_KEY, 20 characters", notes, "API_KEY=abcdefghijklmnopqrst", true },
        { "apiKey with a colon", notes, "apiKey: 'abcdefghijklmnopqrstuvwxyz'", true },
        { "GITHUB_AUTH_TOKEN", notes, "GITHUB_AUTH_TOKEN=\"0123456789012345678901234567890123456789\"", true },
        { "MYAPI_KEY", notes, "myapi_key = abcdefghijklmnopqrstuvwxyz", true },
        { "in a comment", notes, "// OPENAI_API_KEY=abcdefghijklmnopqrstuvwxyz", true },
        { "a second line", notes, "x = 1\r\nCLIENT_SECRET = \"abcdefghijklmnopqrstuvwxyz\"\r\n", true },
        { "after lines without =", notes, "x = 1\nshort\n\nSTRIPE_API_KEY='abcdefghijklmnopqrstuvwxyz'", true },
        { "a shell line setting two", notes, "a=1 STRIPE_API_KEY = 'abcdefghijklmnopqrstuvwxyz' ./run", true },
        { "the key ends at its line", notes, "STRIPE_API_KEY\n= 'abcdefghijklmnopqrstuvwxyz'", false },
        { "Django SECRET_KEY", "settings.py", "SECRET_KEY = 'django-insecure-8f#k2m$x9q!v7w@z3p&r5t*y1u(i0o)e'\n", true },
        { "password in an .ini", "app.ini", "[database]\nhost = db\nPASSWORD=hunter2x\n", true },
        { "YAML api_key", "config.yaml", "openai:\n  api_key: " + hex32 + "\n", true },
        { "kubeconfig token", "config", "apiVersion: v1\nkind: Config\nusers:\n- name: admin\n  user:\n    token: abcdef.0123456789abcdef\n", true },
        { "JSON password", "fixtures.json", R"({"user": "admin", "password": "Tr0ub4dor&3"})", true },
        { "Go :=", "main.go", "token := \"" + hex32 + "\"\n", true },
        { "PHP =>", "config.php", "'password' => 'hunter2x',\n", true },
        { "make ?=", "Makefile", "REGISTRY_TOKEN ?= " + hex32 + "\n", true },
        { "an index assigned", "app.rb", "config['client_secret'] = '" + hex32 + "'\n", true },
        { "a command-line option", "deploy.sh", "mysql --password=hunter2x -u root\n", true },
        { "Basic authorization", "api.http", "Authorization: Basic dXNlcjpodW50ZXIyaHVudGVyMg==\n", true },
        { "code: a form field", "app.py", "password = request.form[\"password\"]\n", false },
        { "code: a type", "user.ts", "interface User {\n  token: string;\n  password: string;\n}\n", false },
        { "code: the environment", "app.py", "api_key = os.environ[\"X\"]\n", false },
        { "code: the environment in Go", "main.go", "token := os.Getenv(\"TOKEN\")\n", false },
        { "code: a variable", "client.ts", "const apiKey = settingsStore.currentApiKeyValue;\n", false },
        { "code: a comparison", "check.py", "if password == stored_password_value_x:\n", false },
        { "code in a language without a scanner", "regex.tcc", "_M_token = _S_token_subexpr_no_group_begin;\n", false },
        { "a placeholder word", "settings.yaml", "database:\n  password: changeme\n", false },
        { "a placeholder in angle brackets", "README.md", "export API_KEY=<your-key>\n", false },
        { "a placeholder naming itself", "README.md", "OPENAI_API_KEY=your-openai-api-key-here\n", false },
        { "a masked value", "README.md", "token: ****************************\n", false },
        { "an empty value", "app.ini", "PASSWORD=\n", false },
        { "a template", "values.yaml", "password: {{ .Values.db.password }}\n", false },
        { "a variable's name", "litellm.yaml", "api_key: OPENAI_API_KEY_FOR_PRODUCTION\n", false },
        { "a member chain", "config.yaml", "api_key: settings.openai.api_key\n", false },
        { "a path", "config.yaml", "token: /var/run/secrets/kubernetes.io/serviceaccount/token\n", false },
        { "an encrypted value", "vars.yaml", "password: !vault |\n  $ANSIBLE_VAULT;1.1;AES256\n", false },
        { "a label", "de.json", R"({"password": "Passwort", "token": "Zugangstoken"})", false },
        { "prose", "docs.md", "password: the password of the database user\n", false },
        { "a label in another script", "ja.json", R"({"password": "パスワード123"})", false },
        { "a field's name", "oid.py", "AttributeOID.CHALLENGE_PASSWORD: \"challengePassword\",\n", false },
        { "a type named in quotes", "ec.py", "def sign(private_key: \"_EllipticCurvePrivateKey\") -> bytes:\n", false },
        { "a format string", "lexer.py", "_core_token = r'(?:(?:\\^[%s]?)?[^\"%s%s])+'\n", false },
        { "not a credential key: a count", "model.yaml", "max_tokens: 4096000000000000000000\n", false },
        { "not a credential key: an id", "aws.ini", "aws_access_key_id = AKIEXAMPLEXAMPLEXAMP\n", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(indexer::is_sensitive_file(c.name, c.content.empty() ? "nothing to see" : c.content), c.kept_out);
    }
}

} // namespace
