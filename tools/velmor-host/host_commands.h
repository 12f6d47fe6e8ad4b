/* The host program's commands, and the library session the two import commands share. */
#ifndef VELMOR_HOST_COMMANDS_H
#define VELMOR_HOST_COMMANDS_H

#include <string>
#include <nlohmann/json.hpp>
#include "host_options.h"
#include "host_report.h"
#include "velmor_loader.h"

int run_import(const HostOptions& options);
int run_import_dir(const HostOptions& options);
int run_list(const HostOptions& options);
int run_show(const HostOptions& options);
int run_export(const HostOptions& options);

/* A saved host part file (native path) as its JSON document; false with *error saying
 * why when it cannot be read or is not a part file. */
bool load_part_file(const std::string& native_path, nlohmann::json* part, std::string* error);

/* Why a model file cannot be imported ("model file 'x' does not exist"); "" when it can. */
std::string model_file_problem(const std::string& model);
/* Sets the host up as the options ask, loads the library and starts its session with the
 * host's callbacks; false (said on the console) when it cannot. */
bool open_import_session(const HostOptions& options, VelmorLibrary* library);
/* Imports one model file (native path) into target (native path or DO_NOT_SAVE),
 * recording what happened in report. */
void import_one(VelmorLibrary& library, const HostOptions& options, const std::string& model,
                const std::string& target, ImportReport* report);
void close_import_session(VelmorLibrary* library);

#endif
