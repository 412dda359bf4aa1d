#pragma once

#include "app/app_api/inspect.hpp"
#include "app/app_api/prerequisites.hpp"
#include "app/app_api/vireon_command.hpp"
#include "desktop/commands/blocking_pool.hpp"
#include "desktop/commands/dialogs.hpp"
#include "desktop/lib/progress_event.hpp"
#include "model/error.hpp"
#include "nav/nmea_live/live_config.hpp"
#include "nav/nmea_live/live_status.hpp"
#include "pipeline/host_profile.hpp"
#include "pipeline/outputs/records.hpp"
#include "pipeline/presets.hpp"
#include "pipeline/preview/preview.hpp"
#include "pipeline/tier_policy.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The page's named commands: a compiled-in table of names, each reading its arguments from
// the page's JSON object, calling one application operation and answering JSON text or an
// error text. Long commands run on a blocking worker so the window stays responsive.
namespace kestrune::desktop {

enum class CommandMode : std::uint8_t { sync, async };

// The operations the commands call; the defaults are the application's own, tests replace
// single entries.
struct CommandOperations {
    std::function<Result<PipelineResult>(std::string_view, const PipelineOptions&, ProgressSink*)>
        run_pipeline;
    std::function<Result<FileSummary>(std::string_view)> inspect_file;
    std::function<Result<PreviewResult>(std::string_view, const PipelineOptions&, bool, bool,
                                        std::uint32_t)>
        render_preview;
    std::function<Result<VireonRun>(std::string_view, std::uint64_t, std::optional<std::uint32_t>,
                                    const PipelineOptions&)>
        run_vireon;
    std::function<Result<std::string>(std::string_view, std::uint32_t)> image_thumbnail;
    std::function<Result<OutputTuning>(std::string_view)> suggest_tuning;
    std::function<Result<LiveStatus>()> live_stop;
    std::function<Result<PipelineResult>(std::string_view unit_system)> live_process;
    std::function<Result<LiveStatus>(const LiveConfig&)> live_start;
    std::function<std::optional<LiveStatus>()> live_status;
    std::function<std::map<std::string, std::string>()> colormap_luts;
    std::function<HostProfile()> host_profile;
    std::function<std::vector<std::string>()> list_serial_ports;
    std::function<DependencyReport()> check_dependencies;
    std::function<Result<std::string>(std::string_view)> install_dependency;
    std::function<Result<std::string>()> install_all_dependencies;
    std::function<Result<std::string>(std::string_view)> open_dependency_url;
    std::function<Result<SuggestedSettings>(const std::optional<std::string>&,
                                            const std::optional<std::string>&,
                                            const std::optional<std::string>&)>
        suggested_settings;
};

// The program's real operations; the prerequisite commands look through `prerequisites`.
CommandOperations
application_operations(PrerequisiteProbes prerequisites = default_prerequisite_probes());

// What a command needs of the running program.
struct CommandEnv {
    CommandOperations operations;
    FileDialogs dialogs;
    EventEmitter* events = nullptr; // progress of run_sonar_pipeline; none = not reported
    BlockingPool* pool = nullptr;   // required by the async commands
};

// JSON text of the answer, or the rejection text.
using CommandReply = Result<std::string>;
// Answers one call exactly once; an async command answers from its worker thread.
using Responder = std::function<void(CommandReply)>;

struct CommandSpec {
    std::string_view name;
    CommandMode mode;
    CommandReply (*body)(const nlohmann::json& args, CommandEnv& env);
    std::string_view worker_failure; // async commands: the prefix of an abnormal end
};

// The twenty commands in table order.
std::span<const CommandSpec> command_table();

// Exact, case-sensitive lookup; none for any other name.
const CommandSpec* find_command(std::string_view name);

// "command <name> not found".
std::string command_not_found_text(std::string_view name);

// Runs one call: a sync command before returning, an async one on a worker of env.pool. An
// unknown name is rejected at once. Returns false when the name is not a command.
bool dispatch_command(std::string_view name, nlohmann::json args, CommandEnv& env,
                      Responder respond);

} // namespace kestrune::desktop
