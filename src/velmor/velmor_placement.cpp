/* Destination placement: turns the caller's orientation, origin and uniform scale into
 * one kernel transform, and applies that transform to a kernel body.  A placement that
 * asks for nothing makes no transform, and bodies stay where the reader put them. */
#include <cmath>
#include "velmor_errors.h"
#include "velmor_internal.h"
#include "velmor_trace.h"

/* The kernel transform of the placement (BM_ENTITY_null when it asks for nothing); raises on a bad placement. */
void velmor__calculate_transformation(const double* dest_csys, const double* dest_point, double scale,
                                      int* transform_matrix)
{
    velmor__traced(VELMOR_ROUTINE(VELMOR_SOURCE, "velmor__calculate_transformation", true), [&](velmor__frame_s&) {
        double unit_factor = VELMOR_METRES_PER_INCH;
        tag_t work_part = CONTEXT_ask_work_part();

        VELMOR_ASSERT(VELMOR_SOURCE, NULL != dest_csys);
        VELMOR_ASSERT(VELMOR_SOURCE, NULL != dest_point);
        VELMOR_ASSERT(VELMOR_SOURCE, 0 < scale);
        VELMOR_ASSERT(VELMOR_SOURCE, NULL != transform_matrix);
        // A missing placement or a scale that is not a positive number would hand the
        // kernel a meaningless matrix (an infinite or negative reciprocal): refuse it.
        if (NULL == dest_csys || NULL == dest_point || NULL == transform_matrix)
            ERROR_raise(VELMOR_SOURCE, __LINE__, VELMOR_ERROR_IMPORT, "Destination placement is missing");
        if (!(scale > 0) || !std::isfinite(scale))
            ERROR_raise(VELMOR_SOURCE, __LINE__, VELMOR_ERROR_IMPORT, "Invalid destination scale %g", scale);

        if (PART_ask_units(work_part) == PART_UNITS_MILLIMETRES)
            unit_factor = VELMOR_METRES_PER_MILLIMETRE;

        static const double no_orientation[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
        BM_TRANSF_sf_t transform;
        if (MTX3_is_equal(dest_csys, no_orientation, 1e-10)) {
            double point_length_squared =
                dest_point[0] * dest_point[0] + dest_point[1] * dest_point[1] + dest_point[2] * dest_point[2];
            if (std::fabs(point_length_squared) <= 1e-20 && std::fabs(scale - 1) <= 1e-10) {
                *transform_matrix = BM_ENTITY_null;
                return;
            }
            for (int row = 0; row < 3; ++row)
                for (int column = 0; column < 3; ++column)
                    transform.matrix[row][column] = row == column ? 1.0 : 0.0;
        } else {
            // Each row of dest_csys is a destination axis: it becomes a column.
            for (int row = 0; row < 3; ++row)
                for (int column = 0; column < 3; ++column)
                    transform.matrix[row][column] = dest_csys[3 * column + row];
        }
        for (int row = 0; row < 3; ++row) {
            transform.matrix[row][3] = unit_factor * dest_point[row];
            transform.matrix[3][row] = 0.0;
        }
        transform.matrix[3][3] = 1.0 / scale;
        // An orientation or origin so large (or not a number) that an entry overflows
        // would have the host refuse every placed body: refuse the placement instead.
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                if (!std::isfinite(transform.matrix[row][column]))
                    ERROR_raise(VELMOR_SOURCE, __LINE__, VELMOR_ERROR_IMPORT,
                                "Invalid destination placement: matrix entry [%d][%d] is %g", row, column,
                                transform.matrix[row][column]);

        int code = BM_TRANSF_create(&transform, transform_matrix);
        if (code != 0)
            ERROR_raise(VELMOR_SOURCE, __LINE__, VELMOR_ERROR_IMPORT, "Error #%d returned from BM_TRANSF_create",
                        code);
        VELMOR_ASSERT(VELMOR_SOURCE, BM_ENTITY_null != *transform_matrix);
    });
}

/* Applies the transform to the body; raises when the kernel refuses. */
void velmor__transform_body(int body, int transform)
{
    velmor__traced(VELMOR_ROUTINE(VELMOR_SOURCE, "velmor__transform_body", true), [&](velmor__frame_s&) {
        VELMOR_ASSERT(VELMOR_SOURCE, BM_ENTITY_null != body);
        if (BM_ENTITY_null == transform)
            return;
        double precision = 0;
        BM_SESSION_ask_precision(&precision);
        int n_exact = 0;
        BM_ENTITY_t* exact = NULL;
        int code = BM_BODY_transform(body, transform, precision, &n_exact, &exact, NULL);
        if (exact)
            SM_free(exact);
        if (code != 0)
            ERROR_raise(VELMOR_SOURCE, __LINE__, VELMOR_ERROR_IMPORT, "Error #%d returned from BM_BODY_transform",
                        code);
    });
}
