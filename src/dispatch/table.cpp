// The command table: every command the page can call, one row each, sorted by name.
#include "dispatch/dispatch.h"

#include "agents/commands.h"
#include "apps/commands.h"
#include "core/named_table.h"
#include "files/commands.h"
#include "git/commands.h"
#include "kanban/commands.h"
#include "mcp/commands.h"
#include "memory_bridge/commands.h"
#include "screenshot/commands.h"
#include "store/commands.h"
#include "stt/commands.h"
#include "terminal/commands.h"

#include <array>

namespace dispatch {

namespace {

using enum Run;

constexpr std::array COMMANDS = std::to_array<Command>({
    { "cancel_region_screenshot", Main, cmd::cancel_region_screenshot },
    { "configure_mcp_clients", Task, cmd::configure_mcp_clients },
    { "create_pty", Main, cmd::create_pty },
    { "delete_kanban_board", Main, cmd::delete_kanban_board },
    { "delete_screenshot", Main, cmd::delete_screenshot },
    { "delete_store", Main, cmd::delete_store },
    { "eval_webview", Main, cmd::eval_webview },
    { "get_app_log", Main, cmd::get_app_log },
    { "get_claude_plan_usage", Task, cmd::get_claude_plan_usage },
    { "get_claude_rate_limits", Task, cmd::get_claude_rate_limits },
    { "get_claude_usage", Main, cmd::get_claude_usage },
    { "get_codex_usage", Main, cmd::get_codex_usage },
    { "get_mcp_client_statuses", Task, cmd::get_mcp_client_statuses },
    { "get_mcp_server_info", Main, cmd::get_mcp_server_info },
    { "get_screenshots_size", Main, cmd::get_screenshots_size },
    { "get_temp_screenshot_data_url", Main, cmd::get_temp_screenshot_data_url },
    { "get_temp_screenshot_path", Main, cmd::get_temp_screenshot_path },
    { "git_commit", Git, cmd::git_commit },
    { "git_create_branch", Git, cmd::git_create_branch },
    { "git_delete_branch", Git, cmd::git_delete_branch },
    { "git_diff", Git, cmd::git_diff },
    { "git_find_repositories", Git, cmd::git_find_repositories },
    { "git_list_branches", Git, cmd::git_list_branches },
    { "git_pull", Git, cmd::git_pull },
    { "git_push", Git, cmd::git_push },
    { "git_stage", Git, cmd::git_stage },
    { "git_status", Git, cmd::git_status },
    { "git_switch_branch", Git, cmd::git_switch_branch },
    { "git_unstage", Git, cmd::git_unstage },
    { "initialize_kanban_board", Main, cmd::initialize_kanban_board },
    { "kill_pty", Main, cmd::kill_pty },
    { "launch_app", Main, cmd::launch_app },
    { "list_agent_sessions", Main, cmd::list_agent_sessions },
    { "list_agent_skills", Main, cmd::list_agent_skills },
    { "list_running_apps", Main, cmd::list_running_apps },
    { "list_screenshots", Main, cmd::list_screenshots },
    { "load_all_store", Main, cmd::load_all_store },
    { "load_app_data", Main, cmd::load_app_data },
    { "load_kanban_board", Main, cmd::load_kanban_board },
    { "memory_clear", Memory, cmd::memory_clear },
    { "memory_context_for_task", Memory, cmd::memory_context_for_task },
    { "memory_ensure_index", Memory, cmd::memory_ensure_index },
    { "memory_get_settings", Memory, cmd::memory_get_settings },
    { "memory_graph", Memory, cmd::memory_graph },
    { "memory_list_decisions", Memory, cmd::memory_list_decisions },
    { "memory_list_handoffs", Memory, cmd::memory_list_handoffs },
    { "memory_record_activity", Memory, cmd::memory_record_activity },
    { "memory_refresh", Memory, cmd::memory_refresh },
    { "memory_search", Memory, cmd::memory_search },
    { "memory_status", Memory, cmd::memory_status },
    { "memory_update_settings", Memory, cmd::memory_update_settings },
    { "open_screenshots_folder", Main, cmd::open_screenshots_folder },
    { "prepare_region_screenshot", Task, cmd::prepare_region_screenshot },
    { "read_dir", File, cmd::read_dir },
    { "read_file", File, cmd::read_file },
    { "remove_app", Main, cmd::remove_app },
    { "resize_pty", Main, cmd::resize_pty },
    { "resolve_mcp_approval", Main, cmd::resolve_mcp_approval },
    { "save_annotated_screenshot", Main, cmd::save_annotated_screenshot },
    { "save_app_data", Main, cmd::save_app_data },
    { "save_kanban_board", Main, cmd::save_kanban_board },
    { "save_region_screenshot", Main, cmd::save_region_screenshot },
    { "save_screenshot_from_dataurl", Main, cmd::save_screenshot_from_dataurl },
    { "save_store", Main, cmd::save_store },
    { "screenshot_data_url", Main, cmd::screenshot_data_url },
    { "search_files", Search, cmd::search_files },
    { "set_mcp_enabled", Main, cmd::set_mcp_enabled },
    { "stop_app", Main, cmd::stop_app },
    { "stt_audio_level", Main, cmd::stt_audio_level },
    { "stt_binary_status", Main, cmd::stt_binary_status },
    { "stt_check_model", Main, cmd::stt_check_model },
    { "stt_check_parakeet", Main, cmd::stt_check_parakeet },
    { "stt_configure", Main, cmd::stt_configure },
    { "stt_default_model_dir", Main, cmd::stt_default_model_dir },
    { "stt_download_model", Task, cmd::stt_download_model },
    { "stt_download_parakeet", Task, cmd::stt_download_parakeet },
    { "stt_download_sources", Main, cmd::stt_download_sources },
    { "stt_get_config", Main, cmd::stt_get_config },
    { "stt_list_devices", Main, cmd::stt_list_devices },
    { "stt_prepare_binary", Task, cmd::stt_prepare_binary },
    { "stt_start", Main, cmd::stt_start },
    { "stt_status", Main, cmd::stt_status },
    { "stt_stop", Task, cmd::stt_stop },
    { "write_file", File, cmd::write_file },
    { "write_pty", Main, cmd::write_pty },
});

static_assert(named_table::sorted_and_unique(COMMANDS), "the command table is sorted by name, each name once");

} // namespace

std::span<const Command> command_table()
{
    return COMMANDS;
}

} // namespace dispatch
