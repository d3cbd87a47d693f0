// A headless application over a temporary data folder, with every state object and the
// workbench registered as at start-up.
#pragma once

#include "shell/headless.h"
#include "support/invoke.h"
#include "support/temp_dir.h"
#include "workbench/workbench.h"

#include <filesystem>

struct WorkbenchScratch {
    TempDir temp;
    std::filesystem::path data = temp.path / "data";
    shell::HeadlessApp app { data };
    Installed installed { app };
    workbench::Workbench& bench = app.workbench();
};
