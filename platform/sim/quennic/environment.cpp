/* The stand-in host's environment table: values set through qsim::set_env (a NULL value
 * makes the variable unset for the host, whatever the process holds), and otherwise the
 * process environment. */
#include <cstdlib>
#include <map>
#include <memory>
#include "host_core_internal.h"
#include "sim/quennic_sim.h"
#include "sim/sim.h"

namespace {

struct Override {
    bool set;
    std::unique_ptr<std::string> value;
};

struct Environment {
    std::map<std::string, Override> overrides;
    /* Texts handed out stay valid after set_env replaces them: the caller was told the
     * host owns them, not that they change under it. */
    std::vector<std::unique_ptr<std::string>> retired;
};

Environment& environment()
{
    static Environment* instance = new Environment();
    return *instance;
}

void retire(Override& entry)
{
    if (entry.value)
        environment().retired.push_back(std::move(entry.value));
}

} // namespace

const char* ENV_translate_variable(const char* name)
{
    sim::CallScope scope("ENV_translate_variable");
    if (scope.fault)
        ERROR_raise("quennic_environment", __LINE__, scope.fault, "ENV_translate_variable: cannot read variable %s",
                    name ? name : "");
    if (!name)
        return nullptr;
    sim::journal("env", name);
    auto it = environment().overrides.find(name);
    if (it != environment().overrides.end())
        return it->second.set ? it->second.value->c_str() : nullptr;
    return std::getenv(name);
}

namespace qsim {

void set_env(const std::string& name, const char* value)
{
    Override& entry = environment().overrides[name];
    retire(entry);
    entry.set = value != nullptr;
    if (value)
        entry.value = std::make_unique<std::string>(value);
}

void clear_env()
{
    for (auto& entry : environment().overrides)
        retire(entry.second);
    environment().overrides.clear();
}

} // namespace qsim
