#include "desktop/lib/page_calls.hpp"

#include "desktop/commands/command_args.hpp"
#include "model/json_writer.hpp"

#include <vector>

namespace kestrune::desktop {
namespace {

using Json = nlohmann::json;

// The page never chooses the program that opens something.
Status refuse_chosen_program(const Json& json, std::string_view target, bool url) {
    const auto it = json.is_object() ? json.find("with") : json.end();
    if (json.is_object() && it != json.end() && !it->is_null()) {
        return fail(url ? url_refusal_text(target) : path_refusal_text(target));
    }
    return {};
}

Result<std::vector<std::string>> path_list(std::string_view requested, const Json& args) {
    const auto it = args.is_object() ? args.find("paths") : args.end();
    if (!args.is_object() || it == args.end()) {
        return fail(argument_error(requested, "paths", "missing required key paths"));
    }
    std::vector<std::string> paths;
    if (it->is_string()) {
        paths.push_back(it->get<std::string>());
        return paths;
    }
    if (!it->is_array()) {
        return fail(argument_error(requested, "paths", "expected a list of texts"));
    }
    for (const Json& item : *it) {
        if (!item.is_string()) {
            return fail(argument_error(requested, "paths", "expected a list of texts"));
        }
        paths.push_back(item.get<std::string>());
    }
    return paths;
}

CommandReply null_reply(const Status& status) {
    if (!status) {
        return fail(status.error());
    }
    return std::string("null");
}

CommandReply run_builtin(std::string_view requested, const AllowedCall& call, const Json& json,
                         PageCallEnv& env) {
    const CommandArgs args(requested, json);
    const std::string_view group = call.operation.group;
    const std::string_view command = call.operation.command;
    if (group == "event" && env.listeners != nullptr) {
        if (command == "listen") {
            auto event = args.text("event");
            if (!event) {
                return fail(event.error());
            }
            return std::to_string(env.listeners->listen(*event));
        }
        if (command == "unlisten") {
            auto id = args.u64("id");
            if (!id) {
                return fail(id.error());
            }
            env.listeners->unlisten(*id);
            return std::string("null");
        }
    }
    if (group == "opener" && (command == "open_url" || command == "open_path")) {
        const bool url = command == "open_url";
        auto target = args.text(url ? "url" : "path");
        if (!target) {
            return fail(target.error());
        }
        if (auto chosen = refuse_chosen_program(json, *target, url); !chosen) {
            return fail(chosen.error());
        }
        return null_reply(url ? open_url_in_scope(env.opener, call, *target)
                              : open_path_in_scope(env.opener, call, *target));
    }
    if (group == "opener" && command == "reveal_item_in_dir") {
        auto paths = path_list(requested, json);
        if (!paths) {
            return fail(paths.error());
        }
        return null_reply(reveal_items(env.opener, *paths));
    }
    // Granted but not offered by this shell.
    return fail(not_allowed_by_acl_text(requested));
}

} // namespace

Result<PageMessage> parse_page_message(std::string_view text) {
    Json message = Json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        return fail(std::string("the page sent a message that is not a JSON object"));
    }
    const auto name = message.find("cmd");
    if (name == message.end() || !name->is_string()) {
        return fail(std::string("the page sent a message without a command name"));
    }
    PageMessage out{name->get<std::string>(), Json::object()};
    if (const auto args = message.find("args"); args != message.end()) {
        out.args = std::move(*args);
    }
    if (const auto id = message.find("id"); id != message.end()) {
        if (!id->is_number_unsigned()) {
            return fail(std::string("the page sent a message whose id is not a whole number"));
        }
        out.id = id->get<std::uint64_t>();
    }
    return out;
}

std::string answer_delivery_script(std::uint64_t id, std::string_view envelope) {
    std::string script = "window.__KESTRUNE_ANSWER__&&window.__KESTRUNE_ANSWER__(";
    script += std::to_string(id);
    script += ',';
    script += envelope;
    script += ");";
    return script;
}

std::string reply_envelope(const CommandReply& reply) {
    std::string out;
    if (reply) {
        out = "{\"ok\":true,\"value\":";
        out += *reply;
        out += '}';
    } else {
        out = "{\"ok\":false,\"error\":";
        out += json_string(reply.error().full_text());
        out += '}';
    }
    return out;
}

void handle_page_call(std::string_view name, Json args, const Caller& caller, PageCallEnv& env,
                      Responder respond) {
    if (!caller.local_page || caller.window_label != "main") {
        respond(fail(not_allowed_by_acl_text(name)));
        return;
    }
    if (names_builtin_operation(name)) {
        static const PermissionTable empty;
        const PermissionTable& table = env.permissions != nullptr ? *env.permissions : empty;
        auto allowed = check_operation_access(table, name, caller);
        if (!allowed) {
            respond(fail(std::move(allowed.error())));
            return;
        }
        respond(run_builtin(name, *allowed, args, env));
        return;
    }
    if (env.commands == nullptr) {
        respond(fail(command_not_found_text(name)));
        return;
    }
    dispatch_command(name, std::move(args), *env.commands, std::move(respond));
}

} // namespace kestrune::desktop
