/* The stand-in host's database manager: off unless a test or the command-line host
 * turns it on.  Database parts are named by names "@DB\number\revision"; a
 * part exists in the database when it was added with qsim::zrmgr_add_part, is loaded
 * under such a name, or was saved under one.  The file of a database part is
 * "<number>_<revision>.prt" in the manager's folder (qsim::zrmgr_folder); a name that
 * is not such a name decodes to itself. */
#include "model_state.h"
#include "sim/sim.h"

using namespace qmodel;

namespace qmodel {

std::string database_file_of(const std::string& number, const std::string& revision)
{
    return host().database_folder + "\\" + number + "_" + revision + ".prt";
}

void database_part_saved(tag_t part)
{
    std::string number, revision;
    const Part* saved = find_part(part);
    if (saved && parse_database_spec(saved->file_name, &number, &revision))
        host().database_parts[number] = part;
}

} // namespace qmodel

bool RTENV_ask_zrmanager_active(void)
{
    sim::CallScope scope("RTENV_ask_zrmanager_active");
    raise_on_fault("RTENV_ask_zrmanager_active", scope);
    return host().zrmanager_active;
}

int ZRMGR_ask_part_tag(const char* part_number, tag_t* part)
{
    sim::CallScope scope("ZRMGR_ask_part_tag");
    if (!part_number || !part)
        return qsim::MODEL_BAD_ARGUMENT;
    *part = NULL_TAG;
    if (scope.fault)
        return scope.fault;
    auto loaded = model().database_part_of_number.find(part_number);
    if (loaded != model().database_part_of_number.end()) {
        *part = loaded->second;
        return 0;
    }
    auto it = host().database_parts.find(part_number);
    if (it != host().database_parts.end())
        *part = it->second;
    return 0;
}

int ZRMGR_decode_cli_part_file(const char* cli_spec, char** file_name)
{
    sim::CallScope scope("ZRMGR_decode_cli_part_file");
    if (!cli_spec || !file_name)
        return qsim::MODEL_BAD_ARGUMENT;
    *file_name = nullptr;
    if (scope.fault)
        return scope.fault;
    std::string spec = cli_spec;
    std::string number, revision;
    if (parse_database_spec(spec, &number, &revision)) {
        *file_name = SM_string_copy(database_file_of(number, revision).c_str());
        return 0;
    }
    if (spec.compare(0, 4, "@DB\\") == 0)
        return qsim::MODEL_NOT_A_DATABASE_PART;
    /* a plain file name is already the file */
    *file_name = SM_string_copy(cli_spec);
    return 0;
}

namespace qsim {

void set_zrmanager_active(bool active) { qmodel::host().zrmanager_active = active; }

void zrmgr_add_part(const std::string& part_number)
{
    std::map<std::string, tag_t>& parts = qmodel::host().database_parts;
    if (!parts.count(part_number))
        parts[part_number] = qmodel::new_tag();
}

void set_zrmgr_folder(const std::string& host_folder)
{
    std::string folder = host_folder;
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/'))
        folder.pop_back();
    qmodel::host().database_folder = folder;
}

std::string zrmgr_folder() { return qmodel::host().database_folder; }

} // namespace qsim
