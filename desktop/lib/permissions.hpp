#pragma once

#include "model/error.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Which of the shell's own operations the page may call. A call is allowed only when the
// operation has a grant, the calling window's label matches the grant and the page is the
// program's own (served from the compiled-in files); anything else is refused with
// "Command <name> not allowed by ACL". The opener's operations are further bounded by scopes.
namespace kestrune::desktop {

// The page requests a built-in operation as "<group>.<command>", e.g. "opener.open_url".
struct OperationName {
    std::string_view group;
    std::string_view command;
    friend bool operator==(const OperationName&, const OperationName&) = default;
};

// One allowed or denied entry of a scope: the key ("url", "path") and its pattern.
struct ScopeEntry {
    std::string_view key;
    std::string_view pattern;
};

struct Scope {
    std::vector<ScopeEntry> allow;
    std::vector<ScopeEntry> deny;
};

struct Grant {
    OperationName operation;
    std::vector<std::string_view> window_patterns;
    bool local_pages_only = true;
    std::optional<std::size_t> command_scope; // index into PermissionTable::command_scopes
};

struct GroupScope {
    std::string_view group;
    Scope scope;
};

struct PermissionTable {
    std::vector<Grant> grants;
    std::vector<Scope> command_scopes;
    std::vector<GroupScope> group_scopes;
};

// The page's grants: event listen and unlisten, and the three opener operations.
const PermissionTable& page_permissions();

// The groups of built-in operations the shell knows; a request naming one of them is an
// operation request (granted or not), any other name is a command.
std::span<const std::string_view> builtin_groups();
bool names_builtin_operation(std::string_view requested);

// Who is calling: the window's label and whether the page is the program's own.
struct Caller {
    std::string window_label;
    bool local_page = false;
};

// Whether a page address is one of the program's own pages (kestrune://localhost/...).
bool is_local_page_uri(std::string_view uri);

struct AllowedCall {
    OperationName operation;
    const Scope* command_scope = nullptr;
    const Scope* group_scope = nullptr;
};

std::string not_allowed_by_acl_text(std::string_view requested);

Result<AllowedCall> check_operation_access(const PermissionTable& table, std::string_view requested,
                                           const Caller& caller);

// Whether `value` under `key` matches an allowed entry of the call's scopes and no denied one.
bool scope_allows(const AllowedCall& call, std::string_view key, std::string_view value);

// "*" stands for any run of characters (slashes included); every other character for itself.
bool wildcard_match(std::string_view pattern, std::string_view text);

} // namespace kestrune::desktop
