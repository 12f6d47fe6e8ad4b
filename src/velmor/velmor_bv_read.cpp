/* Reading one ProE file through the reader: the kernel state saved and restored around
 * the read, the reader's folder and log file name, the copy of the reader's entities
 * into an array the caller owns, the reader's result in the library's words, the
 * conversion counters, the folding of warnings into success, and the repair passes
 * that follow (by the options record, or by the fixed profile of the flag form). */
#include <cstdio>
#include <cstring>
#include <vector>
#if defined(_WIN32)
#  include <windows.h>
#else
#  include <unistd.h>
#endif
#include "bvproe/bvproe.h"
#include "bvproe/bvxmil.h"
#include "velmor_errors.h"
#include "velmor_internal.h"
#include "velmor_trace.h"

int velmor_log_name_counter = 0;

namespace {

/* The process id, which keeps the derived log names of two host sessions apart. */
int process_id()
{
#if defined(_WIN32)
    return (int)GetCurrentProcessId();
#else
    return (int)getpid();
#endif
}

/* A one-byte switch of the options record: any non-zero byte means yes.  The host
 * fills the record, so its bytes are read as bytes rather than trusted as bools. */
bool option_set(const bool& member)
{
    unsigned char byte = 0;
    std::memcpy(&byte, &member, 1);
    return byte != 0;
}

/* Frees a host string that may be NULL and forgets it. */
void free_host_string(char** text)
{
    if (*text != NULL)
        SM_free(*text);
    *text = NULL;
}

/* The kernel's callbacks and argument checking as the caller had them. */
struct kernel_state_s {
    BM_MEMORY_alloc_f_t alloc_fn;
    BM_MEMORY_free_f_t free_fn;
    BM_logical_t check_arguments;
    BM_ERROR_handler_f_t error_handler;
};

enum kernel_step_e { VELMOR_KERNEL_MEMORY_CALLBACKS, VELMOR_KERNEL_CHECK_ARGUMENTS, VELMOR_KERNEL_ERROR_CALLBACK };

/* Gives the kernel one piece of the caller's state back.  A refusal may be passing, so
 * the call is made a second time (the fault sweep's single refusals of these calls are
 * cured only so); the code of a second refusal is returned (or, while the host's error
 * callback is in force, its error raised). */
int restore_kernel_step(kernel_step_e step, const kernel_state_s& saved)
{
    int code = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            switch (step) {
            case VELMOR_KERNEL_MEMORY_CALLBACKS:
                code = BM_MEMORY_register_callbacks(saved.alloc_fn, saved.free_fn);
                break;
            case VELMOR_KERNEL_CHECK_ARGUMENTS:
                code = BM_SESSION_set_check_arguments(saved.check_arguments);
                break;
            case VELMOR_KERNEL_ERROR_CALLBACK:
                code = BM_ERROR_register_callbacks(saved.error_handler);
                break;
            }
        } catch (const std::exception& error) {
            if (attempt == 1)
                throw;
            velmor__dismiss(velmor__host_exception(error, VELMOR_BV_SOURCE, __LINE__));
            code = -1;
        }
        if (code == 0)
            return 0;
    }
    return code;
}

/* Deletes the entities of a read that fails, assemblies with their trees.  When the kernel
 * no longer hands out host memory, each goes alone instead: the walk of an assembly frees
 * the kernel's arrays with SM_free. */
void delete_given_up(const std::vector<int>& entities, bool kernel_has_host_memory)
{
    if (kernel_has_host_memory) {
        velmor__delete_read_entities(static_cast<int>(entities.size()), entities.data());
        return;
    }
    for (int entity : entities) {
        try {
            BM_ENTITY_delete(1, &entity);
        }
        VELMOR_SWALLOW(VELMOR_BV_SOURCE)
    }
}

/* Nothing is changed when the state cannot be asked completely: restoring a guess
 * would leave the host's kernel with wrong callbacks. */
void save_kernel_state(kernel_state_s* saved, const char* proe_filename)
{
    saved->alloc_fn = NULL;
    saved->free_fn = NULL;
    saved->check_arguments = BM_true;
    saved->error_handler = NULL;
    int memory_code = BM_MEMORY_ask_callbacks(&saved->alloc_fn, &saved->free_fn);
    int check_code = BM_SESSION_ask_check_arguments(&saved->check_arguments);
    int error_code = BM_ERROR_ask_callbacks(&saved->error_handler);
    int code = memory_code != 0 ? memory_code : check_code != 0 ? check_code : error_code;
    if (code != 0)
        ERROR_raise(VELMOR_BV_SOURCE, __LINE__, VELMOR_ERROR_IMPORT,
                    "+++ Error code %d returned while saving the kernel state to read %s.", code, proe_filename);
}

/* The read's argument checks, each once: under a positive checking level every condition
 * that fails is reported as an assertion, in order; then a missing file name or output
 * refuses the read before anything changes, as without them nothing can be reported. */
void check_read_arguments(const char* proe_filename, int model_number, int* n_bodies, int** bodies, int* n_read,
                          int* n_converted, int* n_checked, int* status)
{
    struct argument_check_s {
        bool holds;
        const char* condition;
        const char* required; /* the argument that must be there, NULL for a mere assertion */
    };
    const argument_check_s checks[] = {
        {NULL != proe_filename, "NULL != proe_filename", "proe_filename"},
        {0 <= model_number, "0 <= model_number", NULL},
        {NULL != n_bodies, "NULL != n_bodies", "n_bodies"},
        {NULL != bodies, "NULL != bodies", "bodies"},
        {NULL != n_read, "NULL != n_read", "n_read"},
        {NULL != n_converted, "NULL != n_converted", "n_converted"},
        {NULL != n_checked, "NULL != n_checked", "n_checked"},
        {NULL != status, "NULL != status", "status"},
    };
    const char* missing = NULL;
    for (const argument_check_s& check : checks) {
        if (check.holds)
            continue;
        if (MACH__checking_level > 0)
            ERROR_assertion_failed(VELMOR_BV_SOURCE, __LINE__, "%s", check.condition);
        if (missing == NULL)
            missing = check.required;
    }
    if (missing != NULL)
        ERROR_raise(VELMOR_BV_SOURCE, __LINE__, VELMOR_ERROR_IMPORT, "+++ VELMOR_bv_import: %s is NULL.", missing);
}

/* The read itself, shared by both forms: everything up to the repair passes. */
void read_proe_file(const char* proe_filename, const char* qv_filename, const char* log_filename, int model_number,
                    bool export_nonmanifold_faces, int* n_bodies, int** bodies, int* n_read, int* n_converted,
                    int* n_checked, int* status)
{
    check_read_arguments(proe_filename, model_number, n_bodies, bodies, n_read, n_converted, n_checked, status);

    *n_bodies = 0;
    *bodies = NULL;
    *n_read = 0;
    *n_converted = 0;
    *n_checked = 0;
    *status = 0;

    kernel_state_s saved;
    save_kernel_state(&saved, proe_filename);

    char* directory = NULL;
    char* derived_log_name = NULL;
    int reader_count = 0;
    int* reader_entities = NULL;
    // The handler covers the change of kernel state too: a failure half way through it
    // must not leave the host's kernel without its callbacks.
    try {
        BM_MEMORY_register_callbacks(NULL, NULL);
        BM_SESSION_set_check_arguments(BM_true);
        BM_ERROR_register_callbacks(NULL);

        BVPROE_OPTION::BVPROE_SetTransferAttributes(true);
        BVPROE_OPTION::BVPROE_SetExportNonmanifoldFaces(export_nonmanifold_faces);

        velmor__get_proe_directory(proe_filename, &directory);
        // A null log name is taken like an empty one.
        const char* log_name = log_filename;
        if (log_name == NULL || log_name[0] == '\0') {
            velmor__create_log_file_name(qv_filename, &derived_log_name);
            log_name = derived_log_name != NULL ? derived_log_name : "";
        }

        *status = BVPROE_API::ReadPROE(proe_filename, directory, &reader_count, &reader_entities, log_name);
        free_host_string(&directory);
        free_host_string(&derived_log_name);

        if (!velmor__print_read_result(*status))
            std::printf("+++ Error code: %d\n", *status);

        if (reader_count > 0 && reader_entities != NULL) {
            int* copies = static_cast<int*>(SM_calloc_persistent(reader_count, sizeof(int)));
            *bodies = copies;
            // Inside the read window the kernel returns its codes: a copy or a deletion
            // that is refused and passed over would hand on a null tag or leave the
            // reader's entities in the kernel.
            for (int i = 0; i < reader_count; ++i) {
                int code = BM_ENTITY_copy(reader_entities[i], &copies[i]);
                if (code != 0)
                    ERROR_raise(VELMOR_BV_SOURCE, __LINE__, VELMOR_ERROR_IMPORT,
                                "Error #%d returned from BM_ENTITY_copy", code);
                *n_bodies = i + 1;
            }
            int code = BM_ENTITY_delete(reader_count, reader_entities);
            if (code != 0)
                ERROR_raise(VELMOR_BV_SOURCE, __LINE__, VELMOR_ERROR_IMPORT, "Error #%d returned from BM_ENTITY_delete",
                            code);
            reader_count = 0;
        }
        if (reader_entities != NULL)
            BM_MEMORY_free(reader_entities);
        reader_entities = NULL;
    } catch (const std::exception& error) {
        Quennic::Error::Exception& host_error = velmor__host_exception(error, VELMOR_BV_SOURCE, __LINE__);
        free_host_string(&directory);
        free_host_string(&derived_log_name);
        // The reader's array goes while the kernel still allocates with its own functions;
        // its entities, and the copies made before the failure, once the kernel has its
        // callbacks back.  The caller never heard of them.
        std::vector<int> given_up;
        if (reader_entities != NULL) {
            given_up.assign(reader_entities, reader_entities + reader_count);
            BM_MEMORY_free(reader_entities);
        }
        int memory_refused = restore_kernel_step(VELMOR_KERNEL_MEMORY_CALLBACKS, saved);
        restore_kernel_step(VELMOR_KERNEL_CHECK_ARGUMENTS, saved);
        restore_kernel_step(VELMOR_KERNEL_ERROR_CALLBACK, saved);
        if (*bodies != NULL)
            given_up.insert(given_up.end(), *bodies, *bodies + *n_bodies);
        delete_given_up(given_up, memory_refused == 0);
        if (*bodies != NULL) {
            SM_free(*bodies);
            *bodies = NULL;
            *n_bodies = 0;
        }
        BM_SESSION_tidy();
        host_error.reThrow();
    }

    // Every step is tried whatever the one before did; a step that raises counts as
    // refused, so the entities read are still dealt with below.
    auto restore = [&saved](kernel_step_e step) {
        try {
            return restore_kernel_step(step, saved);
        } catch (const std::exception& error) {
            Quennic::Error::Exception& host_error = velmor__host_exception(error, VELMOR_BV_SOURCE, __LINE__);
            int code = host_error.askCode();
            velmor__dismiss(host_error);
            return code != 0 ? code : -1;
        }
    };
    int refused = restore(VELMOR_KERNEL_CHECK_ARGUMENTS);
    if (refused == 0)
        refused = restore(VELMOR_KERNEL_ERROR_CALLBACK);
    else
        restore(VELMOR_KERNEL_ERROR_CALLBACK);
    int memory_refused = restore(VELMOR_KERNEL_MEMORY_CALLBACKS);
    if (refused == 0)
        refused = memory_refused;
    // A kernel left with the read's callbacks would misbehave for the whole host: say so
    // rather than report the read as done, and take back what the read made.
    if (refused != 0) {
        if (*bodies != NULL)
            delete_given_up(std::vector<int>(*bodies, *bodies + *n_bodies), memory_refused == 0);
        if (*bodies != NULL)
            SM_free(*bodies);
        *bodies = NULL;
        *n_bodies = 0;
        ERROR_raise(VELMOR_BV_SOURCE, __LINE__, VELMOR_ERROR_IMPORT,
                    "+++ Error code %d returned while restoring the kernel state after reading %s.", refused,
                    proe_filename);
    }

    velmor__get_read_summary(n_read, n_converted, n_checked);

    if ((850 <= *status && *status <= 899) || (950 <= *status && *status <= 999)) {
        ERROR_lprintf("\n    +++ Warning message returned from ReadProE: %d\n", *status);
        *status = 0;
    }
    if (*status == 1) {
        ERROR_lprintf("\n    +++ Warning: The model was partially translated.\n"
                      "             Some entities were not translated, but the output model is correct and can "
                      "be used.\n");
        *status = 0;
    }
}

/* What the reader's result codes mean, in the library's words. */
struct read_result_s {
    int code;
    const char* text;
    bool no_error_line; /* true: no "+++ Error code" line follows */
};

const read_result_s velmor_read_results[] = {
    {0x1000001, "\n+++ ERROR: Operation failed\n", false},
    {0x1000002, "\n+++ ERROR: An error occurred in the operation\n", false},
    {0x1000004, "\n+++ ERROR: File not found\n", false},
    {0x100000E, "\n+++ ERROR: File could not be opened\n", false},
    {0x100000F, "\n+++ ERROR: Output file could not be saved\n", false},
    {0x1000010, "\n+++ ERROR: Input file is encrypted\n", false},
    {0x1000011, "\nWARNING: Entity size exceeds valid model box.\n", true},
    {0x1000012, "\nWARNING: Entity size is below valid model box.\n", true},
    {0x1000013, "\n+++ ERROR: Invalid unit for writing of a file.\n", false},
    {0x2000003, "\n+++ ERROR: System exception\n", false},
};

} // namespace

/* Prints the reader's result in the library's words; false when an "+++ Error code" line must follow. */
bool velmor__print_read_result(int code)
{
    if (code == 0)
        return true;
    if (code == 1) {
        // Two prints with no space between them, as the reader's users know the message.
        std::printf("%s", "\nWARNING: Model was partially translated. Some entities were not");
        std::printf("%s", "translated but the output model is correct and can be used\n");
        return true;
    }
    if (code == 2) {
        std::printf("%s", "\n+++ ERROR: No entities to be converted\n");
        return false;
    }
    for (const read_result_s& result : velmor_read_results) {
        if (result.code == code) {
            std::printf("%s", result.text);
            return result.no_error_line;
        }
    }
    std::printf("%s", "\n+++ ERROR: Unknown error\n");
    return false;
}

/* A derived log name (host string, the caller's) or NULL; the counter grows for every "DO_NOT_SAVE" name. */
void velmor__create_log_file_name(const char* qv_filename, char** log_name)
{
    *log_name = NULL;
    if (qv_filename == NULL)
        return;
    if (!velmor__is_saved_part_name(qv_filename)) {
        // The counter grows even when no name can be built.
        ++velmor_log_name_counter;
        const char* value = ENV_translate_variable("ZRII_TMP_DIR");
        if (value == NULL)
            return;
        char* directory = SM_string_copy_persistent(value);
        try {
            // An empty value stays empty: the log goes to the current folder and no
            // backslash is added in front of the name.
            size_t length = std::strlen(directory);
            const char* last_backslash = velmor__last_character(directory, '\\');
            if (length > 0 && (last_backslash == NULL || last_backslash[1] != '\0'))
                directory = SM_string_append(directory, "\\");
            *log_name = SM_sprintf("%sqvproe%d%d.log", directory, process_id(), velmor_log_name_counter);
        } catch (const std::exception& error) {
            Quennic::Error::Exception& host_error = velmor__host_exception(error, VELMOR_BV_SOURCE, __LINE__);
            free_host_string(&directory);
            host_error.reThrow();
        }
        free_host_string(&directory);
        return;
    }
    const char* last_dot = std::strrchr(qv_filename, '.');
    if (last_dot == NULL)
        return;
    if (velmor__same_ignoring_case(last_dot, ".prt", 4) || velmor__same_ignoring_case(last_dot, ".asm", 4))
        *log_name = SM_sprintf("%.*s.log", (int)(last_dot - qv_filename), qv_filename);
}

/* The ProE file's drive and folder with forward slashes, as a host string the caller frees. */
void velmor__get_proe_directory(const char* proe_filename, char** directory)
{
    // The drive is "X:" when present; the folder runs up to and including the last
    // separator, either slash counting.
    size_t drive_length = proe_filename[0] != '\0' && proe_filename[1] == ':' ? 2 : 0;
    const char* folder = proe_filename + drive_length;
    size_t folder_length = 0;
    for (const char* c = folder; *c != '\0'; c = velmor__next_character(c))
        if (*c == '\\' || *c == '/')
            folder_length = (size_t)(c - folder) + 1;
    *directory = SM_sprintf("%.*s%.*s", (int)drive_length, proe_filename, (int)folder_length, folder);
    for (char* c = *directory; *c != '\0'; c = const_cast<char*>(velmor__next_character(c)))
        if (*c == '\\')
            *c = '/';
}

/* The counters from the reader's current partition; left alone when it has none. */
void velmor__get_read_summary(int* n_read, int* n_converted, int* n_checked)
{
    velmor__traced(VELMOR_ROUTINE(VELMOR_BV_SOURCE, "velmor__get_read_summary", true), [&](velmor__frame_s&) {
        int partition = 0;
        if (SPAXMILSessionGetCurrentPartition(&partition) != SPAXMIL_OK)
            return;
        int count = 0;
        int* partition_bodies = NULL; /* stays the reader's */
        SPAXMILPartitionAskBodies(partition, &count, &partition_bodies);
        *n_read = count;
        *n_converted = count;
        *n_checked = count;
    });
}

/* Reads and repairs as the options record asks; *bodies is the caller's (SM_free), a failed read raises
 * with nothing handed out. */
void VELMOR_bv_import(const char* proe_filename, const char* qv_filename, const char* log_filename, int model_number,
                      VELMOR_import_o_s options, int* n_bodies, int** bodies, int* n_read, int* n_converted,
                      int* n_checked, int* status)
{
    velmor__traced(VELMOR_ROUTINE(VELMOR_BV_SOURCE, "VELMOR_bv_import", true), [&](velmor__frame_s&) {
        read_proe_file(proe_filename, qv_filename, log_filename, model_number,
                       option_set(options.export_nonmanifold_faces), n_bodies, bodies, n_read, n_converted, n_checked,
                       status);
        if (option_set(options.heal_bodies))
            velmor__heal_bodies(*n_bodies, *bodies);
        velmor__clean_bodies(*n_bodies, *bodies);
        if (option_set(options.simplify_bodies))
            velmor__simplify_bodies(*n_bodies, *bodies);
        if (option_set(options.optimize_bodies))
            velmor__optimize(*n_bodies, *bodies);
    });
}

/* The flag-argument form: the read, then the fixed repair profile steered by the environment. */
void VELMOR_bv_import(const char* proe_filename, const char* qv_filename, const char* log_filename, int model_number,
                      bool export_nonmanifold_faces, int* n_bodies, int** bodies, int* n_read, int* n_converted,
                      int* n_checked, int* status)
{
    velmor__traced(VELMOR_ROUTINE(VELMOR_BV_SOURCE, "VELMOR_bv_import", true), [&](velmor__frame_s&) {
        read_proe_file(proe_filename, qv_filename, log_filename, model_number, export_nonmanifold_faces, n_bodies,
                       bodies, n_read, n_converted, n_checked, status);
        velmor__heal_bodies_fixed_profile(*n_bodies, *bodies);
        velmor__simplify_bodies_fixed_profile(*n_bodies, *bodies);
    });
}
