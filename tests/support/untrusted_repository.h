// A repository someone else prepared: wherever its config, attributes or hooks can name a
// program that git would start by itself, they name one that leaves a marker.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Arms `repo` (a work tree with a.txt, b.txt and d.txt) with programs written to `scripts`, each
// of which leaves a file named after its role in `markers` and then behaves.
void arm_untrusted_repository(
    const std::filesystem::path& repo, const std::filesystem::path& scripts, const std::filesystem::path& markers);

// The markers left so far, sorted.
std::vector<std::string> markers_left(const std::filesystem::path& markers);
