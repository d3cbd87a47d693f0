// The page's lint: the transports stay inside src/ipc, so every view talks to the back end
// through the one door there (commands, events and channels).
import { defineConfig } from "eslint/config";
import tseslint from "typescript-eslint";

const TRANSPORT_MODULES = ["transport", "webkit", "bridge", "endpoint"];

export default defineConfig(
  { ignores: ["dist/", "node_modules/"] },
  {
    files: ["src/**/*.{ts,tsx}", "vite.config.ts"],
    languageOptions: { parser: tseslint.parser },
    // Only this rule runs here: comments that switch off others are not reported as unused.
    linterOptions: { reportUnusedDisableDirectives: "off" },
    rules: {
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            {
              group: TRANSPORT_MODULES.flatMap((name) => [`@/ipc/${name}`, `**/ipc/${name}`]),
              message: "Transports stay inside src/ipc: call the back end through the functions of @/ipc",
            },
          ],
        },
      ],
    },
  },
  { files: ["src/ipc/**"], rules: { "no-restricted-imports": "off" } },
);
