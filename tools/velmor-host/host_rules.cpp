/* The rules the console and the report apply (host_rules.h). */
#include "host_rules.h"

#include "sim/quennic_sim.h"

size_t host_name_limit() { return static_cast<size_t>(qsim::NAME_LENGTH_LIMIT); }

int host_layer_for(int model_layer)
{
    if (model_layer == 0)
        return qsim::FIRST_LAYER;
    return model_layer > qsim::LAST_LAYER - 1 ? qsim::LAST_LAYER : model_layer;
}

bool is_host_layer(int layer) { return layer >= qsim::FIRST_LAYER && layer <= qsim::LAST_LAYER; }

bool is_unsaved_target(const std::string& target)
{
    size_t slash = target.rfind('\\');
    return target.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, "DO_NOT_SAVE") == 0;
}
