/* Kernel attribute readers: the ProE name (string), layer (integer) and colour (three
 * doubles) that the reader leaves on kernel bodies, faces and edges, and the creation of
 * the layer attribute definition when the session has none.
 *
 * The readers never fail towards their caller: kernel failures are swallowed and their
 * code is left in the conversion status. */
#include <cstring>
#include "velmor_errors.h"
#include "velmor_internal.h"
#include "velmor_trace.h"

namespace {

/* The entity's first attribute of the named definition: BM_ENTITY_null when the session
 * has no such definition (then *attr_def_tag is BM_ENTITY_null too) or the entity no
 * such attribute.  Kernel failures pass out to the caller's guard. */
BM_ENTITY_t first_attribute(const char* definition_name, int bv_tag, BM_ENTITY_t* attr_def_tag)
{
    *attr_def_tag = BM_ENTITY_null;
    BM_ATTDEF_find(definition_name, attr_def_tag);
    if (BM_ENTITY_null == *attr_def_tag)
        return BM_ENTITY_null;
    BM_ENTITY_t attrib = BM_ENTITY_null;
    BM_ENTITY_ask_first_attrib(bv_tag, *attr_def_tag, &attrib);
    return attrib;
}

/* The string attribute into *string, *is_found set when it is not empty; *text is the
 * kernel's copy, for the caller to free.  Kernel failures pass out to the caller's guard. */
void read_string_attribute(const char* attribute_name, int bv_tag, Quennic::UString* string, bool* is_found,
                           char** text)
{
    BM_ENTITY_t attr_def_tag = BM_ENTITY_null;
    BM_ENTITY_t attrib = first_attribute(attribute_name, bv_tag, &attr_def_tag);
    if (BM_ENTITY_null == attrib)
        return;
    BM_ATTRIB_ask_string(attrib, 0, text);
    *string = Quennic::UString::from_locale(*text ? *text : "");
    if (string->empty())
        return;
    *is_found = true;
}

/* The integer attribute, creating its definition when the session has none; the
 * attribute is deleted once read.  Kernel failures pass out to the caller's guard. */
void read_integer_attribute(const char* attribute_name, int bv_tag, int* integer, bool* is_found)
{
    BM_ENTITY_t attr_def_tag = BM_ENTITY_null;
    BM_ATTDEF_find(attribute_name, &attr_def_tag);
    if (BM_ENTITY_null == attr_def_tag)
        velmor__create_integer_attdef(attribute_name, bv_tag, &attr_def_tag);
    BM_ENTITY_t attrib = BM_ENTITY_null;
    BM_ENTITY_ask_first_attrib(bv_tag, attr_def_tag, &attrib);
    if (BM_ENTITY_null == attrib)
        return;
    int value = 0;
    BM_ATTRIB_ask_nth_int(attrib, 0, 0, &value);
    // The value counts as delivered even if the clean-up below fails.
    *integer = value;
    *is_found = true;
    VELMOR_ASSERT(VELMOR_SOURCE, BM_ENTITY_null != attr_def_tag);
    int n_deleted = 0;
    BM_ENTITY_delete_attribs(bv_tag, attr_def_tag, &n_deleted);
}

/* The colour attribute when it holds three doubles, deleted once read; *doubles is the
 * kernel's array, for the caller to free.  Kernel failures pass out to the caller's guard. */
void read_colour_attribute(int bv_tag, double rgb_values[3], bool* is_found, double** doubles)
{
    BM_ENTITY_t attr_def_tag = BM_ENTITY_null;
    BM_ENTITY_t attrib = first_attribute(VELMOR_COLOUR_ATTRIBUTE, bv_tag, &attr_def_tag);
    if (BM_ENTITY_null == attrib)
        return;
    int n_doubles = 0;
    BM_ATTRIB_ask_doubles(attrib, 0, &n_doubles, doubles);
    if (n_doubles != 3 || NULL == *doubles)
        return;
    rgb_values[0] = (*doubles)[0];
    rgb_values[1] = (*doubles)[1];
    rgb_values[2] = (*doubles)[2];
    *is_found = true;
    VELMOR_ASSERT(VELMOR_SOURCE, BM_ENTITY_null != attr_def_tag);
    int n_deleted = 0;
    BM_ENTITY_delete_attribs(bv_tag, attr_def_tag, &n_deleted);
}

} // namespace

/* Swallows kernel failures into the status; *string is the caller's, the kernel's text is freed here. */
void velmor__get_string_attribute(const char* attribute_name, int bv_tag, Quennic::UString* string, bool* is_found)
{
    velmor__traced(VELMOR_ROUTINE(VELMOR_SOURCE, "velmor__get_string_attribute", true), [&](velmor__frame_s&) {
        VELMOR_ASSERT(VELMOR_SOURCE, NULL != attribute_name);
        VELMOR_ASSERT(VELMOR_SOURCE, BM_ENTITY_null != bv_tag);
        VELMOR_ASSERT(VELMOR_SOURCE, NULL != string);
        // Without somewhere to put the answer there is nothing to read.
        if (NULL == attribute_name || NULL == string || NULL == is_found)
            return;

        *string = Quennic::UString();
        *is_found = false;
        char* text = NULL;
        try {
            read_string_attribute(attribute_name, bv_tag, string, is_found, &text);
        }
        VELMOR_SWALLOW_INTO(VELMOR_SOURCE, velmor_session.status)
        if (!*is_found)
            *string = Quennic::UString();
        if (text)
            SM_free(text);
    });
}

/* Creates the integer attribute definition into *attdef (left alone when refused); swallows every failure. */
void velmor__create_integer_attdef(const char* attribute_name, int bv_tag, int* attdef)
{
    void* name_copy = NULL;
    try {
        size_t name_size = std::strlen(attribute_name) + 1;
        BM_MEMORY_alloc(name_size, &name_copy);
        std::memcpy(name_copy, attribute_name, name_size);
        int owner_class = 0;
        BM_ENTITY_ask_class(bv_tag, &owner_class);
        const int field_type = BM_ATTRIB_field_integer;
        BM_ATTDEF_sf_t definition;
        definition.name = static_cast<char*>(name_copy);
        definition.attdef_class = BM_ATTDEF_class_01;
        definition.n_owner_types = 1;
        definition.owner_types = &owner_class;
        definition.n_fields = 1;
        definition.field_types = &field_type;
        BM_ENTITY_t created = BM_ENTITY_null;
        if (BM_ATTDEF_create(&definition, &created) == 0)
            *attdef = created;
    }
    VELMOR_SWALLOW(VELMOR_SOURCE)
    if (name_copy)
        BM_MEMORY_free(name_copy);
}

/* Swallows kernel failures into the status; the attribute read is deleted from the entity. */
void velmor__get_integer_attribute(const char* attribute_name, int bv_tag, int* integer, bool* is_found)
{
    velmor__traced(VELMOR_ROUTINE(VELMOR_SOURCE, "velmor__get_integer_attribute", true), [&](velmor__frame_s&) {
        VELMOR_ASSERT(VELMOR_SOURCE, NULL != attribute_name);
        VELMOR_ASSERT(VELMOR_SOURCE, BM_ENTITY_null != bv_tag);
        VELMOR_ASSERT(VELMOR_SOURCE, NULL != integer);
        if (NULL == attribute_name || NULL == integer || NULL == is_found)
            return;

        *integer = 0;
        *is_found = false;
        try {
            read_integer_attribute(attribute_name, bv_tag, integer, is_found);
        }
        VELMOR_SWALLOW_INTO(VELMOR_SOURCE, velmor_session.status)
    });
}

/* Swallows kernel failures into the status; the attribute read is deleted, the kernel's array freed here. */
void velmor__get_color_of_bv_entity(int bv_tag, double rgb_values[3], bool* is_found)
{
    velmor__traced(VELMOR_ROUTINE(VELMOR_SOURCE, "velmor__get_color_of_bv_entity", true), [&](velmor__frame_s&) {
        VELMOR_ASSERT(VELMOR_SOURCE, BM_ENTITY_null != bv_tag);
        VELMOR_ASSERT(VELMOR_SOURCE, NULL != rgb_values);
        VELMOR_ASSERT(VELMOR_SOURCE, NULL != is_found);
        if (NULL == rgb_values || NULL == is_found)
            return;

        *is_found = false;
        double* doubles = NULL;
        try {
            read_colour_attribute(bv_tag, rgb_values, is_found, &doubles);
        }
        VELMOR_SWALLOW_INTO(VELMOR_SOURCE, velmor_session.status)
        if (doubles)
            SM_free(doubles);
    });
}
