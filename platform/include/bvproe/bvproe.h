/* The ProE reader library (bvproe): session, log callback, options and the read. */
#ifndef BVPROE_BVPROE_H
#define BVPROE_BVPROE_H

#include "../platform_export.h"

typedef void (*BVPROE_log_callback_t)(int severity, int code, const char* text);

/* Result codes of ReadPROE */
#define BVPROE_OK 0
#define BVPROE_PARTIAL 1
#define BVPROE_NO_ENTITIES 2
#define BVPROE_FAILED 0x1000001
#define BVPROE_ERROR 0x1000002
#define BVPROE_FILE_NOT_FOUND 0x1000004
#define BVPROE_FILE_NOT_OPENED 0x100000E
#define BVPROE_OUTPUT_NOT_SAVED 0x100000F
#define BVPROE_ENCRYPTED 0x1000010
#define BVPROE_ABOVE_MODEL_BOX 0x1000011
#define BVPROE_BELOW_MODEL_BOX 0x1000012
#define BVPROE_INVALID_UNIT 0x1000013
#define BVPROE_SYSTEM_EXCEPTION 0x2000003

class BVPROE_EXPORT BVPROE_API {
public:
    static int Init();
    static int SetLogCallBack(BVPROE_log_callback_t callback);
    static int Shutdown();
    /* Reads proe_filename into kernel entities: *count tags in *entities, an array from
     * the kernel's memory functions (BM_MEMORY_free).  directory is the file's folder
     * with forward slashes; an empty log_filename writes no log file. */
    static int ReadPROE(const char* proe_filename, const char* directory, int* count, int** entities,
                        const char* log_filename);
};

class BVPROE_EXPORT BVPROE_OPTION {
public:
    static bool BVPROE_SetTransferAttributes(bool transfer);
    static bool BVPROE_SetExportNonmanifoldFaces(bool export_faces);
};

#endif
