// The command table: every command the page can call, one row each, sorted by name: its
// argument record, its body and what it acts on, which says where it runs.
#include "dispatch/dispatch.h"

#include "agents/commands.h"
#include "apps/commands.h"
#include "core/named_table.h"
#include "files/commands.h"
#include "git/commands.h"
#include "kanban/commands.h"
#include "mcp/commands.h"
#include "memory/commands.h"
#include "screenshot/commands.h"
#include "shell/commands.h"
#include "store/commands.h"
#include "stt/commands.h"
#include "terminal/commands.h"

#include <array>

namespace dispatch {

namespace {

using enum Target;
using Length::Long;

constexpr std::array COMMANDS = std::to_array<Command>({
    command<NoArgs, cmd::cancel_region_screenshot>("cancel_region_screenshot", Nothing),
    command<NoArgs, cmd::configure_mcp_clients>("configure_mcp_clients", Nothing, Long),
    command<terminal::PtyOptions, cmd::create_pty>("create_pty", Terminal),
    command<cmd::BoardArgs, cmd::delete_kanban_board>("delete_kanban_board", Space),
    command<cmd::ScreenshotArgs, cmd::delete_screenshot>("delete_screenshot", Nothing),
    command<cmd::StoreKeyArgs, cmd::delete_store>("delete_store", Space),
    command<cmd::EvalWebviewArgs, cmd::eval_webview>("eval_webview", Nothing),
    command<cmd::AppArgs, cmd::get_app_log>("get_app_log", Nothing),
    command<NoArgs, cmd::get_claude_plan_usage>("get_claude_plan_usage", Nothing, Long),
    command<NoArgs, cmd::get_claude_rate_limits>("get_claude_rate_limits", Nothing, Long),
    command<NoArgs, cmd::get_claude_usage>("get_claude_usage", Nothing),
    command<NoArgs, cmd::get_codex_usage>("get_codex_usage", Nothing),
    command<NoArgs, cmd::get_mcp_client_statuses>("get_mcp_client_statuses", Nothing, Long),
    command<NoArgs, cmd::get_mcp_server_info>("get_mcp_server_info", Nothing),
    command<NoArgs, cmd::get_screenshots_size>("get_screenshots_size", Nothing),
    command<NoArgs, cmd::get_temp_screenshot_data_url>("get_temp_screenshot_data_url", Nothing),
    command<NoArgs, cmd::get_temp_screenshot_path>("get_temp_screenshot_path", Nothing),
    command<cmd::GitCommitArgs, cmd::git_commit>("git_commit", Repository),
    command<cmd::GitBranchArgs, cmd::git_create_branch>("git_create_branch", Repository),
    command<cmd::GitBranchArgs, cmd::git_delete_branch>("git_delete_branch", Repository),
    command<cmd::GitDiffArgs, cmd::git_diff>("git_diff", Repository),
    command<cmd::GitFolderArgs, cmd::git_find_repositories>("git_find_repositories", Repository),
    command<cmd::GitFolderArgs, cmd::git_list_branches>("git_list_branches", Repository),
    command<cmd::GitFolderArgs, cmd::git_pull>("git_pull", Repository),
    command<cmd::GitFolderArgs, cmd::git_push>("git_push", Repository),
    command<cmd::GitPathArgs, cmd::git_stage>("git_stage", Repository),
    command<cmd::GitFolderArgs, cmd::git_status>("git_status", Repository),
    command<cmd::GitBranchArgs, cmd::git_switch_branch>("git_switch_branch", Repository),
    command<cmd::GitPathArgs, cmd::git_unstage>("git_unstage", Repository),
    command<cmd::BoardArgs, cmd::initialize_kanban_board>("initialize_kanban_board", Space),
    command<cmd::PtyArgs, cmd::kill_pty>("kill_pty", Terminal),
    command<cmd::LaunchAppArgs, cmd::launch_app>("launch_app", Launcher),
    command<cmd::ListSessionsArgs, cmd::list_agent_sessions>("list_agent_sessions", Nothing),
    command<cmd::ListSkillsArgs, cmd::list_agent_skills>("list_agent_skills", Nothing),
    command<NoArgs, cmd::list_running_apps>("list_running_apps", Nothing),
    command<NoArgs, cmd::list_screenshots>("list_screenshots", Nothing),
    command<NoArgs, cmd::load_all_store>("load_all_store", Space),
    command<cmd::StoreKeyArgs, cmd::load_app_data>("load_app_data", Space),
    command<cmd::BoardArgs, cmd::load_kanban_board>("load_kanban_board", Space),
    command<cmd::MemoryAnySpaceArgs, cmd::memory_clear>("memory_clear", MemorySpace),
    command<cmd::MemoryContextArgs, cmd::memory_context_for_task>("memory_context_for_task", MemorySpace),
    command<cmd::MemoryFolderArgs, cmd::memory_ensure_index, cmd::indexes_automatically>(
        "memory_ensure_index", MemorySpace),
    command<NoArgs, cmd::memory_get_settings>("memory_get_settings", MemorySpace),
    command<cmd::MemoryGraphArgs, cmd::memory_graph>("memory_graph", MemorySpace),
    command<cmd::MemorySpaceArgs, cmd::memory_list_decisions>("memory_list_decisions", MemorySpace),
    command<cmd::MemorySpaceArgs, cmd::memory_list_handoffs>("memory_list_handoffs", MemorySpace),
    command<cmd::MemoryActivityArgs, cmd::memory_record_activity, cmd::keeps_session_memory>(
        "memory_record_activity", MemorySpace),
    command<cmd::MemoryAnySpaceArgs, cmd::memory_refresh>("memory_refresh", MemorySpace),
    command<cmd::MemorySearchArgs, cmd::memory_search>("memory_search", MemorySpace),
    command<cmd::MemorySpaceArgs, cmd::memory_status>("memory_status", MemorySpace),
    command<cmd::MemorySettingsArgs, cmd::memory_update_settings>("memory_update_settings", MemorySpace),
    command<NoArgs, cmd::open_screenshots_folder>("open_screenshots_folder", Nothing),
    command<NoArgs, cmd::prepare_region_screenshot>("prepare_region_screenshot", Nothing, Long),
    command<cmd::PathArgs, cmd::read_dir>("read_dir", Path),
    command<cmd::PathArgs, cmd::read_file>("read_file", Path),
    command<cmd::AppArgs, cmd::remove_app>("remove_app", Launcher),
    command<cmd::ResizePtyArgs, cmd::resize_pty>("resize_pty", Terminal),
    command<cmd::ResolveApprovalArgs, cmd::resolve_mcp_approval>("resolve_mcp_approval", Nothing),
    command<cmd::AnnotatedScreenshotArgs, cmd::save_annotated_screenshot>("save_annotated_screenshot", Nothing),
    command<cmd::StoreEntryArgs, cmd::save_app_data>("save_app_data", Space),
    command<cmd::SaveBoardArgs, cmd::save_kanban_board>("save_kanban_board", Space),
    command<cmd::RegionArgs, cmd::save_region_screenshot>("save_region_screenshot", Nothing),
    command<cmd::DataUrlArgs, cmd::save_screenshot_from_dataurl>("save_screenshot_from_dataurl", Nothing),
    command<cmd::StoreEntryArgs, cmd::save_store>("save_store", Space),
    command<cmd::ScreenshotArgs, cmd::screenshot_data_url>("screenshot_data_url", Nothing),
    command<cmd::SearchFilesArgs, cmd::search_files>("search_files", Path),
    command<cmd::SetMcpEnabledArgs, cmd::set_mcp_enabled>("set_mcp_enabled", Nothing),
    command<cmd::AppArgs, cmd::stop_app>("stop_app", Launcher),
    command<NoArgs, cmd::stt_audio_level>("stt_audio_level", Nothing),
    command<NoArgs, cmd::stt_binary_status>("stt_binary_status", Nothing),
    command<cmd::CheckModelArgs, cmd::stt_check_model>("stt_check_model", Nothing),
    command<NoArgs, cmd::stt_check_parakeet>("stt_check_parakeet", Nothing),
    command<cmd::SttConfigureArgs, cmd::stt_configure>("stt_configure", Nothing),
    command<NoArgs, cmd::stt_default_model_dir>("stt_default_model_dir", Nothing),
    command<cmd::DownloadModelArgs, cmd::stt_download_model>("stt_download_model", Nothing, Long),
    command<NoArgs, cmd::stt_download_parakeet>("stt_download_parakeet", Nothing, Long),
    command<NoArgs, cmd::stt_download_sources>("stt_download_sources", Nothing),
    command<NoArgs, cmd::stt_get_config>("stt_get_config", Nothing),
    command<NoArgs, cmd::stt_list_devices>("stt_list_devices", Nothing),
    command<NoArgs, cmd::stt_prepare_binary>("stt_prepare_binary", Nothing, Long),
    command<NoArgs, cmd::stt_start>("stt_start", Nothing),
    command<NoArgs, cmd::stt_status>("stt_status", Nothing),
    command<NoArgs, cmd::stt_stop>("stt_stop", Nothing, Long),
    command<cmd::WriteFileArgs, cmd::write_file>("write_file", Path),
    command<cmd::WritePtyArgs, cmd::write_pty>("write_pty", Terminal),
});

static_assert(named_table::sorted_and_unique(COMMANDS), "the command table is sorted by name, each name once");

} // namespace

std::span<const Command> command_table()
{
    return COMMANDS;
}

} // namespace dispatch
