// The resolver: the space a call names, found in the shared state as the call read it.
#include "spaces/target.h"

#include "core/text.h"
#include "store/store.h"

namespace spaces {

SharedState::SharedState(std::filesystem::path data_dir)
    : m_data_dir(std::move(data_dir))
{
}

const Result<std::optional<std::string>>& SharedState::list_text() const
{
    if (!m_list_text)
        m_list_text.emplace(store::load_store(m_data_dir, SPACES_KEY));
    return *m_list_text;
}

const Result<std::vector<Space>>& SharedState::spaces() const
{
    if (!m_spaces)
        m_spaces.emplace(read_spaces(list_text()));
    return *m_spaces;
}

const Json& SharedState::elements() const
{
    if (!m_elements)
        m_elements.emplace(space_elements(list_text()));
    return *m_elements;
}

const Result<std::optional<std::string>>& SharedState::active() const
{
    if (!m_active)
        m_active.emplace(load_text(m_data_dir, ACTIVE_SPACE_KEY));
    return *m_active;
}

Result<std::string> resolve_space(const SharedState& state, const std::optional<std::string>& space_id)
{
    const std::string_view given = space_id ? text::trim(*space_id) : std::string_view();
    if (!given.empty()) {
        const auto& list = state.spaces();
        if (!list)
            return fail(list.error());
        for (const auto& space : *list)
            if (space.id == given)
                return std::string(given);
        return fail("Workspace '" + std::string(given) + "' does not exist");
    }
    const auto& active = state.active();
    if (!active)
        return fail(active.error());
    if (*active && !(*active)->empty())
        return **active;
    return fail(std::string(NO_ACTIVE_SPACE));
}

Result<std::optional<std::string>> workdir(const SharedState& state, std::string_view space_id)
{
    const auto& list = state.spaces();
    if (!list)
        return fail(list.error());
    for (const auto& space : *list)
        if (space.id == space_id)
            return space.workdir;
    return std::optional<std::string>();
}

std::optional<std::string> folder(const SharedState& state, std::string_view space_id)
{
    return space_folder(state.elements(), space_id);
}

} // namespace spaces
