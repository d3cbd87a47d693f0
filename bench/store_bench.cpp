// Store speed against plain file loops doing the same reads and writes.
// Run by hand: build/store_bench
#include "store/store.h"

#include "timing.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

std::size_t plain_read_all(const std::filesystem::path& folder)
{
    std::size_t bytes = 0;
    DIR* directory = opendir(folder.c_str());
    while (const dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (!name.ends_with(".json"))
            continue;
        std::ifstream in(folder / name, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        bytes += out.str().size();
    }
    closedir(directory);
    return bytes;
}

void plain_replace(const std::filesystem::path& path, const std::string& value)
{
    const auto temporary = path.string() + ".tmp";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (write(fd, value.data(), value.size()) < 0)
        std::abort();
    fsync(fd);
    close(fd);
    rename(temporary.c_str(), path.c_str());
}

} // namespace

int main()
{
    char pattern[] = "/tmp/bry-bench-XXXXXX";
    const std::filesystem::path root = mkdtemp(pattern);
    const std::filesystem::path data = root / "data";
    const std::string small = R"({"id":"0f8fad5b","name":"Work","hue":210,"pinned":false})";
    for (int i = 0; i < 2000; ++i)
        (void)store::save_store(data, "key-" + std::to_string(i), small);
    const auto folder = root / "data" / "store";

    std::size_t listed = 0;
    const auto loads = alternate_ms(20, [&] { listed = store::load_all_store(data)->size(); }, [&] { plain_read_all(folder); });
    std::printf("load_all_store of %zu keys against a plain loop\n", listed);
    print_alternated("  load_all_store", "  plain loop", loads);

    const std::string big(100 * 1024, 'x');
    const auto saves = alternate_ms(50, [&] { (void)store::save_store(data, "big", big); },
        [&] { plain_replace(folder / "plain.json", big); });
    std::printf("save_store of 100 KB against a plain loop\n");
    print_alternated("  save_store", "  plain loop", saves);

    std::filesystem::remove_all(root);
}
