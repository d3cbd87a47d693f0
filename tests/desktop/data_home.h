// For the window tests: the data folder of the app under test, set for the test's duration only.
#pragma once

#include "core/json.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <string>

class DataHome {
public:
    DataHome() { m_variable.set("XDG_DATA_HOME", home.path.string()); }
    void store(const std::string& key, const Json& value) const
    {
        home.write(std::filesystem::path("com.tq.brambleyard-desktop") / "store" / (key + ".json"), value.dump());
    }
    TempDir home;

private:
    ScopedEnv m_variable;
};
