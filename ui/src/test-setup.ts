import "@testing-library/jest-dom/vitest";
import { configure } from "@testing-library/react";

// A loaded CI machine can take longer than a second to settle a render; a wait only fails late.
configure({ asyncUtilTimeout: 5000 });
