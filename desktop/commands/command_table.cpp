/*
 * Turns a command name and a JSON value into one call of an application operation and one reply.
 * dispatch_command() finds the table entry, then runs its body through run_body(), either on the
 * calling thread or on a pool worker. A body reads its arguments, stops at the first bad one,
 * calls an entry of env.operations and writes the result as JSON text. Failures come back as error
 * replies, and exceptions thrown by a body are turned into such replies too, so the responder
 * hears of both in the same way.
 */
#include "desktop/commands/command_table.hpp"

#include "app/app_api/live_session.hpp"
#include "app/app_api/previews.hpp"
#include "app/app_api/run_pipeline.hpp"
#include "app/app_api/settings.hpp"
#include "app/json_forms/live_forms.hpp"
#include "app/json_forms/preview_forms.hpp"
#include "app/json_forms/request_forms.hpp"
#include "app/json_forms/result_forms.hpp"
#include "desktop/commands/command_args.hpp"
#include "model/json_writer.hpp"
#include "pipeline/presets.hpp"

#include <array>
#include <exception>
#include <memory>

namespace kestrune::desktop {
namespace {

using Json = nlohmann::json;

// Propagates the first failed argument read out of a command body.
#define KESTRUNE_ARG(var, expr)                                                                    \
    auto var = (expr);                                                                             \
    if (!var) {                                                                                    \
        return fail(std::move(var.error()));                                                       \
    }

// Joins an operation to its JSON writer: an error passes through unchanged and the writer runs
// only on a success. Operations that cannot fail skip this and call their writer directly.
template <class T, class Writer> CommandReply answer(Result<T> result, Writer write) {
    if (!result) {
        return fail(std::move(result.error()));
    }
    return write(*result);
}

// An empty list still gives a valid empty JSON array, because begin and end are written outside
// the loop.
std::string string_list_json(const std::vector<std::string>& items) {
    JsonWriter out;
    out.begin_array();
    for (const std::string& item : items) {
        out.string(item);
    }
    out.end_array();
    return out.take();
}

CommandReply run_sonar_pipeline(const Json& json, CommandEnv& env) {
    CommandArgs args("run_sonar_pipeline", json);
    // Each argument variable holds a Result that is known to be good after its macro line, which
    // is why the bodies dereference it with *. If several arguments are bad, the reply names only
    // the first one read.
    KESTRUNE_ARG(file, args.text("fileName"));
    KESTRUNE_ARG(options, args.record("options", deserialize_pipeline_options));
    // The sink stays null when nobody listens for events, and the operation is then given a null
    // pointer. As a local it lives until run_pipeline returns, so the raw pointer is good for the
    // whole call.
    std::unique_ptr<PipelineProgressSink> sink;
    if (env.events != nullptr) {
        sink = std::make_unique<PipelineProgressSink>(*env.events);
    }
    return answer(env.operations.run_pipeline(*file, *options, sink.get()),
                  pipeline_result_to_json);
}

CommandReply inspect_file(const Json& json, CommandEnv& env) {
    CommandArgs args("inspect_file", json);
    KESTRUNE_ARG(file, args.text("fileName"));
    return answer(env.operations.inspect_file(*file), file_summary_to_json);
}

// All five arguments are required here; unlike run_vireon, there are no default options to fall
// back on.
CommandReply render_preview(const Json& json, CommandEnv& env) {
    CommandArgs args("render_preview", json);
    KESTRUNE_ARG(file, args.text("fileName"));
    KESTRUNE_ARG(options, args.record("options", deserialize_pipeline_options));
    KESTRUNE_ARG(waterfall, args.flag("waterfall"));
    KESTRUNE_ARG(map, args.flag("map"));
    KESTRUNE_ARG(max_px, args.u32("maxPx"));
    return answer(env.operations.render_preview(*file, *options, *waterfall, *map, *max_px),
                  preview_result_to_json);
}

CommandReply run_vireon(const Json& json, CommandEnv& env) {
    CommandArgs args("run_vireon", json);
    KESTRUNE_ARG(file, args.text("fileName"));
    KESTRUNE_ARG(tiles, args.u64("tiles"));
    // An absent or null channel is passed on as an empty optional, leaving the choice of channel
    // to the operation.
    KESTRUNE_ARG(channel, args.optional_u32("channel"));
    // The page's options make the check see the picture a run with them checks.
    KESTRUNE_ARG(options, args.optional_record("options", deserialize_pipeline_options));
    // There are two layers to unwrap: the Result, already checked, and inside it the optional,
    // which is empty when the page sent no options. Options that are present but malformed are
    // refused above and do not fall back to the defaults.
    return answer(env.operations.run_vireon(*file, *tiles, *channel,
                                            options->value_or(pipeline_options_default())),
                  vireon_run_to_json);
}

CommandReply image_thumbnail(const Json& json, CommandEnv& env) {
    CommandArgs args("image_thumbnail", json);
    KESTRUNE_ARG(path, args.text("path"));
    KESTRUNE_ARG(max_dim, args.u32("maxDim"));
    // The operation returns plain text, so it must be quoted and escaped as a JSON string before
    // it can serve as a reply.
    return answer(env.operations.image_thumbnail(*path, *max_dim),
                  [](const std::string& url) { return json_string(url); });
}

CommandReply suggest_tuning(const Json& json, CommandEnv& env) {
    CommandArgs args("suggest_tuning", json);
    KESTRUNE_ARG(file, args.text("fileName"));
    return answer(env.operations.suggest_tuning(*file), output_tuning_to_json);
}

// The arguments are ignored, so any JSON value is accepted here, even one that is not an object.
CommandReply live_stop(const Json&, CommandEnv& env) {
    return answer(env.operations.live_stop(), live_status_to_json);
}

CommandReply live_process(const Json& json, CommandEnv& env) {
    // The window's units, for the lengths the product lines show; feet without them.
    CommandArgs args("live_process", json);
    KESTRUNE_ARG(units, args.optional_text("unitSystem"));
    // The default applies only when the key gave no text; an empty string from the page is passed
    // on as it is.
    return answer(env.operations.live_process(units->value_or(default_unit_system())),
                  pipeline_result_to_json);
}

CommandReply live_start(const Json& json, CommandEnv& env) {
    CommandArgs args("live_start", json);
    KESTRUNE_ARG(config, args.record("config", deserialize_live_config));
    return answer(env.operations.live_start(*config), live_status_to_json);
}

// This operation returns an optional, not a Result, so having no status is an ordinary answer for
// the writer and not an error.
CommandReply live_status(const Json&, CommandEnv& env) {
    return optional_live_status_to_json(env.operations.live_status());
}

CommandReply pick_folder(const Json&, CommandEnv& env) {
    // A host without this dialog answers the JSON text null, the same reply dialog_answer_json()
    // gives for a cancelled dialog, so the page handles both alike.
    if (!env.dialogs.pick_folder) {
        return std::string("null");
    }
    return dialog_answer_json(env.dialogs.pick_folder());
}

CommandReply pick_input_file(const Json&, CommandEnv& env) {
    if (!env.dialogs.pick_input_file) {
        return std::string("null");
    }
    return dialog_answer_json(env.dialogs.pick_input_file());
}

CommandReply colormap_luts(const Json&, CommandEnv& env) {
    return colormap_luts_to_json(env.operations.colormap_luts());
}

CommandReply get_host_profile(const Json&, CommandEnv& env) {
    return host_profile_to_json(env.operations.host_profile());
}

CommandReply list_serial_ports(const Json&, CommandEnv& env) {
    return string_list_json(env.operations.list_serial_ports());
}

CommandReply check_dependencies(const Json&, CommandEnv& env) {
    return dependency_report_to_json(env.operations.check_dependencies());
}

CommandReply install_dependency(const Json& json, CommandEnv& env) {
    CommandArgs args("install_dependency", json);
    KESTRUNE_ARG(id, args.text("id"));
    return answer(env.operations.install_dependency(*id),
                  [](const std::string& message) { return json_string(message); });
}

CommandReply install_all_dependencies(const Json&, CommandEnv& env) {
    return answer(env.operations.install_all_dependencies(),
                  [](const std::string& message) { return json_string(message); });
}

CommandReply open_dependency_url(const Json& json, CommandEnv& env) {
    CommandArgs args("open_dependency_url", json);
    KESTRUNE_ARG(id, args.text("id"));
    return answer(env.operations.open_dependency_url(*id),
                  [](const std::string& message) { return json_string(message); });
}

// All three keys may be absent. The empty optionals go to the operation unchanged, so any defaults
// are chosen there and not here.
CommandReply get_suggested_settings(const Json& json, CommandEnv& env) {
    CommandArgs args("get_suggested_settings", json);
    KESTRUNE_ARG(file, args.optional_text("fileName"));
    KESTRUNE_ARG(folder, args.optional_text("outputDir"));
    KESTRUNE_ARG(tier, args.optional_text("tier"));
    return answer(env.operations.suggested_settings(*file, *folder, *tier),
                  suggested_settings_to_json);
}

#undef KESTRUNE_ARG

// The array size must match the rows: an extra row does not compile, while a missing one leaves an
// empty entry with a null body. The last column is used only for async rows, as sync failures get
// a fixed prefix in dispatch_command(). A new name must also fit the length limits in
// find_command().
constexpr std::array<CommandSpec, 20> kCommands = {{
    {"run_sonar_pipeline", CommandMode::async, run_sonar_pipeline, "Pipeline thread failed: "},
    {"inspect_file", CommandMode::async, inspect_file, "Inspect thread failed: "},
    {"render_preview", CommandMode::async, render_preview, "Preview thread failed: "},
    {"run_vireon", CommandMode::async, run_vireon, "Vireon thread failed: "},
    {"image_thumbnail", CommandMode::async, image_thumbnail, "Thumbnail thread failed: "},
    {"suggest_tuning", CommandMode::async, suggest_tuning, "Tuning thread failed: "},
    {"live_stop", CommandMode::async, live_stop, "Stop thread failed: "},
    {"live_process", CommandMode::async, live_process, "Processing thread failed: "},
    {"live_start", CommandMode::sync, live_start, ""},
    {"live_status", CommandMode::sync, live_status, ""},
    {"pick_folder", CommandMode::sync, pick_folder, ""},
    {"pick_input_file", CommandMode::sync, pick_input_file, ""},
    {"colormap_luts", CommandMode::sync, colormap_luts, ""},
    {"get_host_profile", CommandMode::sync, get_host_profile, ""},
    {"list_serial_ports", CommandMode::sync, list_serial_ports, ""},
    {"check_dependencies", CommandMode::sync, check_dependencies, ""},
    {"install_dependency", CommandMode::sync, install_dependency, ""},
    {"install_all_dependencies", CommandMode::sync, install_all_dependencies, ""},
    {"open_dependency_url", CommandMode::sync, open_dependency_url, ""},
    {"get_suggested_settings", CommandMode::sync, get_suggested_settings, ""},
}};

// Rethrowing is how the type of a stored exception is recovered: a standard exception gives its
// own text, anything else a fixed phrase.
std::string failure_description(std::exception_ptr failure) {
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

// Runs a body; an exception becomes `prefix` and its description.
CommandReply run_body(const CommandSpec& spec, const Json& args, CommandEnv& env,
                      std::string_view prefix) {
    // BlockingPool swallows whatever escapes a job, so an exception not caught here would leave an
    // async call without a reply. If inspect_file throws with the text "bad header", the reply is
    // "Inspect thread failed: bad header".
    try {
        return spec.body(args, env);
    } catch (...) {
        return fail(std::string(prefix) + failure_description(std::current_exception()));
    }
}

} // namespace

CommandOperations application_operations(PrerequisiteProbes prerequisites) {
    CommandOperations ops;
    ops.run_pipeline = api_run_pipeline;
    ops.inspect_file = api_inspect_file;
    ops.render_preview = api_render_preview;
    ops.run_vireon = api_run_vireon;
    ops.image_thumbnail = api_image_thumbnail;
    ops.suggest_tuning = api_suggest_tuning;
    ops.live_stop = [] { return api_live_stop(); };
    ops.live_process = [](std::string_view unit_system) { return api_live_process(unit_system); };
    ops.live_start = [](const LiveConfig& config) { return api_live_start(config); };
    ops.live_status = [] { return api_live_status(); };
    ops.colormap_luts = api_colormap_luts;
    ops.host_profile = host_profile_snapshot;
    ops.list_serial_ports = api_list_serial_ports;
    // The four prerequisite operations below share one constant copy of the probes. Each lambda
    // holds a reference count, so the probes live as long as any of them, including in copies of
    // the returned operations.
    auto probes = std::make_shared<const PrerequisiteProbes>(std::move(prerequisites));
    ops.check_dependencies = [probes] { return api_check_dependencies(*probes); };
    ops.install_dependency = [probes](std::string_view id) {
        return install_dependency_by_id(id, *probes);
    };
    ops.install_all_dependencies = [probes] { return install_all_missing_dependencies(*probes); };
    ops.open_dependency_url = [probes](std::string_view id) {
        return open_dependency_page(id, *probes);
    };
    ops.suggested_settings = api_suggested_settings;
    return ops;
}

// The table has static storage, so this span and the pointers from find_command() stay valid for
// the whole run.
std::span<const CommandSpec> command_table() {
    return kCommands;
}

const CommandSpec* find_command(std::string_view name) {
    // The limits are the shortest and longest names in the table: live_stop has 9 characters and
    // install_all_dependencies has 24. A command outside this range would not be found until the
    // limits are widened.
    if (name.size() < 9 || name.size() > 24) {
        return nullptr;
    }
    for (const CommandSpec& spec : kCommands) {
        if (spec.name.size() == name.size() && spec.name == name) {
            return &spec;
        }
    }
    return nullptr;
}

std::string command_not_found_text(std::string_view name) {
    return "command " + std::string(name) + " not found";
}

// The return value tells only whether the name is known. A known command that fails still returns
// true, and its failure goes to the responder.
bool dispatch_command(std::string_view name, Json args, CommandEnv& env, Responder respond) {
    const CommandSpec* spec = find_command(name);
    if (spec == nullptr) {
        respond(fail(command_not_found_text(name)));
        return false;
    }
    if (spec->mode == CommandMode::sync) {
        respond(run_body(*spec, args, env, "Command failed: "));
        return true;
    }
    // This is checked before the responder is moved away, so it can still be called directly. For
    // inspect_file the reply is "Inspect thread failed: no worker pool".
    if (env.pool == nullptr) {
        respond(fail(std::string(spec->worker_failure) + "no worker pool"));
        return true;
    }
    // The worker owns its arguments; the responder is shared with the failure path below.
    auto shared_respond = std::make_shared<Responder>(std::move(respond));
    // The worker holds env by reference, so env and the operations in it must outlive the job. The
    // spec pointer needs no such care because it points into the static table.
    auto started = env.pool->spawn([spec, &env, args = std::move(args), shared_respond] {
        (*shared_respond)(run_body(*spec, args, env, spec->worker_failure));
    });
    // A job that could not start never runs, so answering here, on the calling thread, does not
    // produce a second reply.
    if (!started) {
        (*shared_respond)(fail(std::string(spec->worker_failure) + started.error().message()));
    }
    return true;
}

} // namespace kestrune::desktop
