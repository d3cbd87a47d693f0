// The command table: every command the page can call, one row each, sorted by name: its
// argument record, its body and where it runs.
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

using enum Run;

constexpr std::array COMMANDS = std::to_array<Command>({
    command<NoArgs, cmd::cancel_region_screenshot>("cancel_region_screenshot", Main),
    command<NoArgs, cmd::configure_mcp_clients>("configure_mcp_clients", Task),
    command<terminal::PtyOptions, cmd::create_pty>("create_pty", Main),
    command<cmd::BoardArgs, cmd::delete_kanban_board>("delete_kanban_board", Main),
    command<cmd::ScreenshotArgs, cmd::delete_screenshot>("delete_screenshot", Main),
    command<cmd::StoreKeyArgs, cmd::delete_store>("delete_store", Main),
    command<cmd::EvalWebviewArgs, cmd::eval_webview>("eval_webview", Main),
    command<cmd::AppArgs, cmd::get_app_log>("get_app_log", Main),
    command<NoArgs, cmd::get_claude_plan_usage>("get_claude_plan_usage", Task),
    command<NoArgs, cmd::get_claude_rate_limits>("get_claude_rate_limits", Task),
    command<NoArgs, cmd::get_claude_usage>("get_claude_usage", Main),
    command<NoArgs, cmd::get_codex_usage>("get_codex_usage", Main),
    command<NoArgs, cmd::get_mcp_client_statuses>("get_mcp_client_statuses", Task),
    command<NoArgs, cmd::get_mcp_server_info>("get_mcp_server_info", Main),
    command<NoArgs, cmd::get_screenshots_size>("get_screenshots_size", Main),
    command<NoArgs, cmd::get_temp_screenshot_data_url>("get_temp_screenshot_data_url", Main),
    command<NoArgs, cmd::get_temp_screenshot_path>("get_temp_screenshot_path", Main),
    command<cmd::GitCommitArgs, cmd::git_commit>("git_commit", Git),
    command<cmd::GitBranchArgs, cmd::git_create_branch>("git_create_branch", Git),
    command<cmd::GitBranchArgs, cmd::git_delete_branch>("git_delete_branch", Git),
    command<cmd::GitDiffArgs, cmd::git_diff>("git_diff", Git),
    command<cmd::GitFolderArgs, cmd::git_find_repositories>("git_find_repositories", Git),
    command<cmd::GitFolderArgs, cmd::git_list_branches>("git_list_branches", Git),
    command<cmd::GitFolderArgs, cmd::git_pull>("git_pull", Git),
    command<cmd::GitFolderArgs, cmd::git_push>("git_push", Git),
    command<cmd::GitPathArgs, cmd::git_stage>("git_stage", Git),
    command<cmd::GitFolderArgs, cmd::git_status>("git_status", Git),
    command<cmd::GitBranchArgs, cmd::git_switch_branch>("git_switch_branch", Git),
    command<cmd::GitPathArgs, cmd::git_unstage>("git_unstage", Git),
    command<cmd::BoardArgs, cmd::initialize_kanban_board>("initialize_kanban_board", Main),
    command<cmd::PtyArgs, cmd::kill_pty>("kill_pty", Main),
    command<cmd::LaunchAppArgs, cmd::launch_app>("launch_app", Launcher),
    command<cmd::ListSessionsArgs, cmd::list_agent_sessions>("list_agent_sessions", Main),
    command<cmd::ListSkillsArgs, cmd::list_agent_skills>("list_agent_skills", Main),
    command<NoArgs, cmd::list_running_apps>("list_running_apps", Main),
    command<NoArgs, cmd::list_screenshots>("list_screenshots", Main),
    command<NoArgs, cmd::load_all_store>("load_all_store", Main),
    command<cmd::StoreKeyArgs, cmd::load_app_data>("load_app_data", Main),
    command<cmd::BoardArgs, cmd::load_kanban_board>("load_kanban_board", Main),
    command<cmd::MemoryAnySpaceArgs, cmd::memory_clear>("memory_clear", Memory),
    command<cmd::MemoryContextArgs, cmd::memory_context_for_task>("memory_context_for_task", Memory),
    command<cmd::MemoryFolderArgs, cmd::memory_ensure_index>("memory_ensure_index", Memory),
    command<NoArgs, cmd::memory_get_settings>("memory_get_settings", Memory),
    command<cmd::MemoryGraphArgs, cmd::memory_graph>("memory_graph", Memory),
    command<cmd::MemorySpaceArgs, cmd::memory_list_decisions>("memory_list_decisions", Memory),
    command<cmd::MemorySpaceArgs, cmd::memory_list_handoffs>("memory_list_handoffs", Memory),
    command<cmd::MemoryActivityArgs, cmd::memory_record_activity>("memory_record_activity", Memory),
    command<cmd::MemoryAnySpaceArgs, cmd::memory_refresh>("memory_refresh", Memory),
    command<cmd::MemorySearchArgs, cmd::memory_search>("memory_search", Memory),
    command<cmd::MemorySpaceArgs, cmd::memory_status>("memory_status", Memory),
    command<cmd::MemorySettingsArgs, cmd::memory_update_settings>("memory_update_settings", Memory),
    command<NoArgs, cmd::open_screenshots_folder>("open_screenshots_folder", Main),
    command<NoArgs, cmd::prepare_region_screenshot>("prepare_region_screenshot", Task),
    command<cmd::PathArgs, cmd::read_dir>("read_dir", File),
    command<cmd::PathArgs, cmd::read_file>("read_file", File),
    command<cmd::AppArgs, cmd::remove_app>("remove_app", Launcher),
    command<cmd::ResizePtyArgs, cmd::resize_pty>("resize_pty", Main),
    command<cmd::ResolveApprovalArgs, cmd::resolve_mcp_approval>("resolve_mcp_approval", Main),
    command<cmd::AnnotatedScreenshotArgs, cmd::save_annotated_screenshot>("save_annotated_screenshot", Main),
    command<cmd::StoreEntryArgs, cmd::save_app_data>("save_app_data", Main),
    command<cmd::SaveBoardArgs, cmd::save_kanban_board>("save_kanban_board", Main),
    command<cmd::RegionArgs, cmd::save_region_screenshot>("save_region_screenshot", Main),
    command<cmd::DataUrlArgs, cmd::save_screenshot_from_dataurl>("save_screenshot_from_dataurl", Main),
    command<cmd::StoreEntryArgs, cmd::save_store>("save_store", Main),
    command<cmd::ScreenshotArgs, cmd::screenshot_data_url>("screenshot_data_url", Main),
    command<cmd::SearchFilesArgs, cmd::search_files>("search_files", Search),
    command<cmd::SetMcpEnabledArgs, cmd::set_mcp_enabled>("set_mcp_enabled", Main),
    command<cmd::AppArgs, cmd::stop_app>("stop_app", Launcher),
    command<NoArgs, cmd::stt_audio_level>("stt_audio_level", Main),
    command<NoArgs, cmd::stt_binary_status>("stt_binary_status", Main),
    command<cmd::CheckModelArgs, cmd::stt_check_model>("stt_check_model", Main),
    command<NoArgs, cmd::stt_check_parakeet>("stt_check_parakeet", Main),
    command<cmd::SttConfigureArgs, cmd::stt_configure>("stt_configure", Main),
    command<NoArgs, cmd::stt_default_model_dir>("stt_default_model_dir", Main),
    command<cmd::DownloadModelArgs, cmd::stt_download_model>("stt_download_model", Task),
    command<NoArgs, cmd::stt_download_parakeet>("stt_download_parakeet", Task),
    command<NoArgs, cmd::stt_download_sources>("stt_download_sources", Main),
    command<NoArgs, cmd::stt_get_config>("stt_get_config", Main),
    command<NoArgs, cmd::stt_list_devices>("stt_list_devices", Main),
    command<NoArgs, cmd::stt_prepare_binary>("stt_prepare_binary", Task),
    command<NoArgs, cmd::stt_start>("stt_start", Main),
    command<NoArgs, cmd::stt_status>("stt_status", Main),
    command<NoArgs, cmd::stt_stop>("stt_stop", Task),
    command<cmd::WriteFileArgs, cmd::write_file>("write_file", File),
    command<cmd::WritePtyArgs, cmd::write_pty>("write_pty", Main),
});

static_assert(named_table::sorted_and_unique(COMMANDS), "the command table is sorted by name, each name once");

} // namespace

std::span<const Command> command_table()
{
    return COMMANDS;
}

} // namespace dispatch
