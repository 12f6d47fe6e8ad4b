/* Host objects of kernel entities, colours, layers and display. */
#ifndef QUENNIC_DISPLAY_H
#define QUENNIC_DISPLAY_H

#include "types.h"

#define LAYER_MASK_WORDS 8 /* one bit per layer 1 to 256 */
typedef unsigned int LAYER_mask_t[LAYER_MASK_WORDS];

/* Makes a host body in the work part from a kernel body; *error 0 on success. */
QUENNIC_API void es7008(int bv_body, tag_t* zr_body, int* error);
/* The host object that stands for a kernel entity, NULL_TAG when there is none. */
QUENNIC_API void pxlook(const int* bv_entity, tag_t* zr_object);
/* Tells the host that an object's attributes changed. */
QUENNIC_API void at020(const tag_t* zr_object);
/* Number of the palette colour closest to (r, g, b), 0 when there is none. */
QUENNIC_API int UICO_ask_closest_color(int model, double r, double g, double b, int mode);
QUENNIC_API int ES_write_color(tag_t object, int color);
QUENNIC_API int ES_layer_move_entity(tag_t object, int layer);
QUENNIC_API int LAYER_set_selectable_in_work_view(int layer, bool selectable);
QUENNIC_API void LAYER_ask_global_selectable_mask(LAYER_mask_t mask);
QUENNIC_API void dsp464(const LAYER_mask_t mask);
QUENNIC_API void dsp466(const LAYER_mask_t mask);
QUENNIC_API void DSS_REGEN_regen_object(tag_t object);
QUENNIC_API void UPDATE_do_update(void);
/* True when the two 3x3 matrices agree element by element within tolerance. */
QUENNIC_API bool MTX3_is_equal(const double a[9], const double b[9], double tolerance);

#endif
