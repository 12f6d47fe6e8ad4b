#!/usr/bin/env python3
"""Writes the small STEP solids of tests/sim/mesh_tests.cpp (run from this folder).

Each is one part in millimetres whose area and volume have a closed form, worked out in
mesh_tests.cpp: a plate with a round hole (faces with two loops, a cylinder band with no
seam), a cylinder (a seam edge), a frustum of a cone (angles in degrees), a sphere (two
hemispheres), a torus (one face, two seams), a rational B-spline patch (a quarter
cylinder as a sheet), and the cylinder again with its side as a surface of revolution,
of linear extrusion and an offset surface."""
import math


class Step:
    def __init__(self, name):
        self.name = name
        self.lines = []
        self.next_id = 1

    def add(self, text):
        i = self.next_id
        self.next_id += 1
        self.lines.append("#%d=%s;" % (i, text))
        return "#%d" % i

    def point(self, p):
        return self.add("CARTESIAN_POINT('',(%s))" % ",".join(repr(float(c)) for c in p))

    def direction(self, d):
        return self.add("DIRECTION('',(%s))" % ",".join(repr(float(c)) for c in d))

    def frame(self, origin, axis, ref):
        return self.add("AXIS2_PLACEMENT_3D('',%s,%s,%s)" % (self.point(origin), self.direction(axis), self.direction(ref)))

    def vertex(self, p):
        return self.add("VERTEX_POINT('',%s)" % self.point(p))

    def line_edge(self, a, pa, b, pb):
        d = [pb[i] - pa[i] for i in range(3)]
        n = math.sqrt(sum(c * c for c in d))
        vec = self.add("VECTOR('',%s,%r)" % (self.direction([c / n for c in d]), n))
        line = self.add("LINE('',%s,%s)" % (self.point(pa), vec))
        return self.add("EDGE_CURVE('',%s,%s,%s,.T.)" % (a, b, line))

    def circle_edge(self, a, b, centre, axis, ref, radius, sense=True):
        circle = self.add("CIRCLE('',%s,%r)" % (self.frame(centre, axis, ref), float(radius)))
        return self.add("EDGE_CURVE('',%s,%s,%s,%s)" % (a, b, circle, ".T." if sense else ".F."))

    def pcurve(self, surface, origin, direction):
        """A straight curve in the surface's parameter plane: origin + t direction."""
        n = math.sqrt(sum(c * c for c in direction))
        vec = self.add("VECTOR('',%s,%r)" % (self.direction([c / n for c in direction]), n))
        line = self.add("LINE('',%s,%s)" % (self.point(origin), vec))
        context = self.add("(GEOMETRIC_REPRESENTATION_CONTEXT(2)PARAMETRIC_REPRESENTATION_CONTEXT()"
                           "REPRESENTATION_CONTEXT('2D SPACE',''))")
        rep = self.add("DEFINITIONAL_REPRESENTATION('',(%s),%s)" % (line, context))
        return self.add("PCURVE('',%s,%s)" % (surface, rep))

    def curve_on_surface(self, kind, curve, pcurves):
        return self.add("%s('',%s,(%s),.PCURVE_S1.)" % (kind, curve, ",".join(pcurves)))

    def curve_edge(self, a, b, curve):
        return self.add("EDGE_CURVE('',%s,%s,%s,.T.)" % (a, b, curve))

    def loop(self, uses):
        oriented = [self.add("ORIENTED_EDGE('',*,*,%s,%s)" % (e, ".T." if f else ".F.")) for e, f in uses]
        return self.add("EDGE_LOOP('',(%s))" % ",".join(oriented))

    def face(self, surface, loops, same_sense=True):
        bounds = [self.add("%s('',%s,.T.)" % ("FACE_OUTER_BOUND" if i == 0 else "FACE_BOUND", l))
                  for i, l in enumerate(loops)]
        return self.add("ADVANCED_FACE('',(%s),%s,%s)" % (",".join(bounds), surface, ".T." if same_sense else ".F."))

    def write(self, path, faces, solid=True, degrees=False):
        shell = self.add("%s('',(%s))" % ("CLOSED_SHELL" if solid else "OPEN_SHELL", ",".join(faces)))
        if solid:
            item = self.add("MANIFOLD_SOLID_BREP('%s',%s)" % (self.name, shell))
        else:
            item = self.add("SHELL_BASED_SURFACE_MODEL('%s',(%s))" % (self.name, shell))
        length = self.add("(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.))")
        radian = self.add("(NAMED_UNIT(*)PLANE_ANGLE_UNIT()SI_UNIT($,.RADIAN.))")
        angle = radian
        if degrees:
            dims = self.add("DIMENSIONAL_EXPONENTS(0.,0.,0.,0.,0.,0.,0.)")
            measure = self.add("PLANE_ANGLE_MEASURE_WITH_UNIT(PLANE_ANGLE_MEASURE(%r),%s)" % (math.pi / 180, radian))
            angle = self.add("(CONVERSION_BASED_UNIT('DEGREE',%s)NAMED_UNIT(%s)PLANE_ANGLE_UNIT())" % (measure, dims))
        solid_angle = self.add("(NAMED_UNIT(*)SI_UNIT($,.STERADIAN.)SOLID_ANGLE_UNIT())")
        context = self.add("(GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNIT_ASSIGNED_CONTEXT((%s,%s,%s))"
                           "REPRESENTATION_CONTEXT('%s','3D'))" % (length, angle, solid_angle, self.name))
        rep_type = "ADVANCED_BREP_SHAPE_REPRESENTATION" if solid else "MANIFOLD_SURFACE_SHAPE_REPRESENTATION"
        rep = self.add("%s('',(%s,%s),%s)" % (rep_type, item, self.frame((0, 0, 0), (0, 0, 1), (1, 0, 0)), context))
        app = self.add("APPLICATION_CONTEXT('automotive design')")
        pc = self.add("PRODUCT_CONTEXT('',%s,'mechanical')" % app)
        product = self.add("PRODUCT('%s','%s','',(%s))" % (self.name.upper(), self.name.upper(), pc))
        formation = self.add("PRODUCT_DEFINITION_FORMATION('1','',%s)" % product)
        pdc = self.add("PRODUCT_DEFINITION_CONTEXT('part definition',%s,'design')" % app)
        pd = self.add("PRODUCT_DEFINITION('design','',%s,%s)" % (formation, pdc))
        pds = self.add("PRODUCT_DEFINITION_SHAPE('','',%s)" % pd)
        self.add("SHAPE_DEFINITION_REPRESENTATION(%s,%s)" % (pds, rep))
        with open(path, "w") as out:
            out.write("ISO-10303-21;\nHEADER;\n/* %s: written by make_solids.py for the mesher's tests. */\n"
                      "FILE_DESCRIPTION(('%s'),'2;1');\nFILE_NAME('%s','2026-01-01T00:00:00',('velmor'),(''),'hand','hand','');\n"
                      "FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }'));\nENDSEC;\nDATA;\n"
                      % (self.name, self.name, path))
            out.write("\n".join(self.lines))
            out.write("\nENDSEC;\nEND-ISO-10303-21;\n")


X, Y, Z = (1, 0, 0), (0, 1, 0), (0, 0, 1)
NX, NY, NZ = (-1, 0, 0), (0, -1, 0), (0, 0, -1)


def plate_with_hole():
    """60 x 40 x 10 plate, a hole of radius 10 through its middle (30, 20)."""
    s = Step("plate_with_hole")
    W, D, H, R, C = 60.0, 40.0, 10.0, 10.0, (30.0, 20.0)
    corners = [(0, 0), (W, 0), (W, D), (0, D)]
    low = [(x, y, 0.0) for x, y in corners]
    high = [(x, y, H) for x, y in corners]
    vl = [s.vertex(p) for p in low]
    vh = [s.vertex(p) for p in high]
    bottom_edges = [s.line_edge(vl[i], low[i], vl[(i + 1) % 4], low[(i + 1) % 4]) for i in range(4)]
    top_edges = [s.line_edge(vh[i], high[i], vh[(i + 1) % 4], high[(i + 1) % 4]) for i in range(4)]
    uprights = [s.line_edge(vl[i], low[i], vh[i], high[i]) for i in range(4)]
    hole_low_p, hole_high_p = (C[0] + R, C[1], 0.0), (C[0] + R, C[1], H)
    hole_low, hole_high = s.vertex(hole_low_p), s.vertex(hole_high_p)
    circle_low = s.circle_edge(hole_low, hole_low, (C[0], C[1], 0.0), Z, X, R)
    circle_high = s.circle_edge(hole_high, hole_high, (C[0], C[1], H), Z, X, R)
    faces = []
    # bottom: outward -z; outer loop anticlockwise about -z, the hole clockwise about -z
    faces.append(s.face(s.add("PLANE('',%s)" % s.frame(low[0], NZ, X)),
                        [s.loop([(bottom_edges[3], False), (bottom_edges[2], False), (bottom_edges[1], False),
                                 (bottom_edges[0], False)]),
                         s.loop([(circle_low, True)])]))
    faces.append(s.face(s.add("PLANE('',%s)" % s.frame(high[0], Z, X)),
                        [s.loop([(e, True) for e in top_edges]), s.loop([(circle_high, False)])]))
    normals = [NY, X, Y, NX]
    for i in range(4):
        j = (i + 1) % 4
        faces.append(s.face(s.add("PLANE('',%s)" % s.frame(low[i], normals[i], Z)),
                            [s.loop([(bottom_edges[i], True), (uprights[j], True), (top_edges[i], False),
                                     (uprights[i], False)])]))
    # the hole's wall: outward towards the axis, so against the cylinder's normal
    cylinder = s.add("CYLINDRICAL_SURFACE('',%s,%r)" % (s.frame((C[0], C[1], 0.0), Z, X), R))
    faces.append(s.face(cylinder, [s.loop([(circle_low, False)]), s.loop([(circle_high, True)])], same_sense=False))
    s.write("plate_with_hole.stp", faces)


def cylinder(name="cylinder", side="cylinder"):
    """Radius 10, height 30, standing on z = 0; the side has a seam edge.  Its surface is
    a cylinder, or the same as a line turned about the axis ("revolution"), a circle
    swept along it ("extrusion") or a cylinder of radius 8 offset by 2 ("offset")."""
    s = Step(name)
    R, H = 10.0, 30.0
    a_p, b_p = (R, 0.0, 0.0), (R, 0.0, H)
    a, b = s.vertex(a_p), s.vertex(b_p)
    low = s.circle_edge(a, a, (0, 0, 0), Z, X, R)
    high = s.circle_edge(b, b, (0, 0, H), Z, X, R)
    seam = s.line_edge(a, a_p, b, b_p)
    faces = [
        s.face(s.add("PLANE('',%s)" % s.frame((0, 0, 0), NZ, X)), [s.loop([(low, False)])]),
        s.face(s.add("PLANE('',%s)" % s.frame((0, 0, H), Z, X)), [s.loop([(high, True)])]),
        s.face(side_surface(s, side, R), [s.loop([(low, True), (seam, True), (high, False), (seam, False)])]),
    ]
    s.write(name + ".stp", faces)


def side_surface(s, side, R):
    if side == "revolution":
        vector = s.add("VECTOR('',%s,1.)" % s.direction(Z))
        line = s.add("LINE('',%s,%s)" % (s.point((R, 0, 0)), vector))
        axis = s.add("AXIS1_PLACEMENT('',%s,%s)" % (s.point((0, 0, 0)), s.direction(Z)))
        return s.add("SURFACE_OF_REVOLUTION('',%s,%s)" % (line, axis))
    if side == "extrusion":
        circle = s.add("CIRCLE('',%s,%r)" % (s.frame((0, 0, 0), Z, X), R))
        vector = s.add("VECTOR('',%s,1.)" % s.direction(Z))
        return s.add("SURFACE_OF_LINEAR_EXTRUSION('',%s,%s)" % (circle, vector))
    if side == "offset":
        basis = s.add("CYLINDRICAL_SURFACE('',%s,%r)" % (s.frame((0, 0, 0), Z, X), R - 2))
        return s.add("OFFSET_SURFACE('',%s,2.,.F.)" % basis)
    return s.add("CYLINDRICAL_SURFACE('',%s,%r)" % (s.frame((0, 0, 0), Z, X), R))


def cone():
    """Frustum: radius 20 at z = 0, radius 10 at z = 20; the semi-angle in degrees."""
    s = Step("cone")
    R1, R2, H = 20.0, 10.0, 20.0
    a, b = s.vertex((R1, 0, 0)), s.vertex((R2, 0, H))
    low = s.circle_edge(a, a, (0, 0, 0), Z, X, R1)
    high = s.circle_edge(b, b, (0, 0, H), Z, X, R2)
    semi = math.degrees(math.atan((R1 - R2) / H))
    # The cone opens downwards from the top circle: axis -z, radius 10 at its origin.
    surface = s.add("CONICAL_SURFACE('',%s,%r,%r)" % (s.frame((0, 0, H), NZ, X), R2, semi))
    faces = [
        s.face(s.add("PLANE('',%s)" % s.frame((0, 0, 0), NZ, X)), [s.loop([(low, False)])]),
        s.face(s.add("PLANE('',%s)" % s.frame((0, 0, H), Z, X)), [s.loop([(high, True)])]),
        s.face(surface, [s.loop([(low, True)]), s.loop([(high, False)])]),
    ]
    s.write("cone.stp", faces, degrees=True)


def sphere():
    """Radius 10 about the origin: two hemispheres meeting at the equator."""
    s = Step("sphere")
    R = 10.0
    a = s.vertex((R, 0, 0))
    equator = s.circle_edge(a, a, (0, 0, 0), Z, X, R)
    surface = s.add("SPHERICAL_SURFACE('',%s,%r)" % (s.frame((0, 0, 0), Z, X), R))
    faces = [s.face(surface, [s.loop([(equator, True)])]), s.face(surface, [s.loop([(equator, False)])])]
    s.write("sphere.stp", faces)


def torus():
    """Major radius 20, minor radius 5 about the z axis: one face bounded by its two seams."""
    s = Step("torus")
    R, r = 20.0, 5.0
    a = s.vertex((R + r, 0, 0))
    outer_circle = s.circle_edge(a, a, (0, 0, 0), Z, X, R + r)   # v = 0, round the axis
    tube_circle = s.circle_edge(a, a, (R, 0, 0), NY, X, r)       # u = 0, round the tube
    surface = s.add("TOROIDAL_SURFACE('',%s,%r,%r)" % (s.frame((0, 0, 0), Z, X), R, r))
    faces = [s.face(surface, [s.loop([(outer_circle, True), (tube_circle, True), (outer_circle, False),
                                      (tube_circle, False)])])]
    s.write("torus.stp", faces)


def bspline_patch():
    """A quarter cylinder of radius 10 and height 20 as a rational B-spline patch (a sheet):
    u round the arc (degree 2, weights 1, 1/sqrt 2, 1), v up the height (degree 1)."""
    s = Step("bspline_patch")
    R, H = 10.0, 20.0
    w = math.sqrt(0.5)
    arc = [(R, 0.0), (R, R), (0.0, R)]
    rows = [[s.point((x, y, z)) for z in (0.0, H)] for x, y in arc]
    surface = s.add(
        "(BOUNDED_SURFACE()B_SPLINE_SURFACE(2,1,((%s),(%s),(%s)),.UNSPECIFIED.,.F.,.F.,.F.)"
        "B_SPLINE_SURFACE_WITH_KNOTS((3,3),(2,2),(0.,1.),(0.,1.),.UNSPECIFIED.)GEOMETRIC_REPRESENTATION_ITEM()"
        "RATIONAL_B_SPLINE_SURFACE(((1.,1.),(%r,%r),(1.,1.)))REPRESENTATION_ITEM('')SURFACE())"
        % (",".join(rows[0]), ",".join(rows[1]), ",".join(rows[2]), w, w))
    corners = [(R, 0, 0), (0, R, 0), (0, R, H), (R, 0, H)]
    v = [s.vertex(p) for p in corners]

    def arc_curve(z):
        poles = ",".join(s.point((x, y, z)) for x, y in arc)
        return s.add("(BOUNDED_CURVE()B_SPLINE_CURVE(2,(%s),.CIRCULAR_ARC.,.F.,.F.)B_SPLINE_CURVE_WITH_KNOTS((3,3),"
                     "(0.,1.),.UNSPECIFIED.)CURVE()GEOMETRIC_REPRESENTATION_ITEM()RATIONAL_B_SPLINE_CURVE((1.,%r,1.))"
                     "REPRESENTATION_ITEM(''))" % (poles, w))

    bottom = s.curve_edge(v[0], v[1], arc_curve(0.0))
    top = s.curve_edge(v[3], v[2], arc_curve(H))
    side_a = s.line_edge(v[0], corners[0], v[3], corners[3])
    side_b = s.line_edge(v[1], corners[1], v[2], corners[2])
    # du x dv points away from the axis: the loop runs anticlockwise seen from outside.
    faces = [s.face(surface, [s.loop([(bottom, True), (side_b, True), (top, False), (side_a, False)])])]
    s.write("bspline_patch.stp", faces, solid=False)


def seamed_cylinder():
    """cylinder.stp again, angles in degrees, every edge on the side a curve on it with its
    PCURVEs: the circles at v = 0 and v = 30, the seam (a SEAM_CURVE) at u = 0 and u = 360.
    The seam's two pcurves are written u = 0 first; which goes with which use is the
    reader's to find."""
    s = Step("seamed_cylinder")
    R, H = 10.0, 30.0
    a_p, b_p = (R, 0.0, 0.0), (R, 0.0, H)
    a, b = s.vertex(a_p), s.vertex(b_p)
    side = s.add("CYLINDRICAL_SURFACE('',%s,%r)" % (s.frame((0, 0, 0), Z, X), R))

    def circle(z, vertex):
        curve = s.add("CIRCLE('',%s,%r)" % (s.frame((0, 0, z), Z, X), R))
        on = s.curve_on_surface("SURFACE_CURVE", curve, [s.pcurve(side, (0.0, z), (1.0, 0.0))])
        return s.add("EDGE_CURVE('',%s,%s,%s,.T.)" % (vertex, vertex, on))

    low, high = circle(0.0, a), circle(H, b)
    line = s.add("LINE('',%s,%s)" % (s.point(a_p), s.add("VECTOR('',%s,1.)" % s.direction(Z))))
    seam_curve = s.curve_on_surface("SEAM_CURVE", line, [s.pcurve(side, (0.0, 0.0), (0.0, 1.0)),
                                                         s.pcurve(side, (360.0, 0.0), (0.0, 1.0))])
    seam = s.add("EDGE_CURVE('',%s,%s,%s,.T.)" % (a, b, seam_curve))
    faces = [
        s.face(s.add("PLANE('',%s)" % s.frame((0, 0, 0), NZ, X)), [s.loop([(low, False)])]),
        s.face(s.add("PLANE('',%s)" % s.frame((0, 0, H), Z, X)), [s.loop([(high, True)])]),
        s.face(side, [s.loop([(low, True), (seam, True), (high, False), (seam, False)])]),
    ]
    s.write("seamed_cylinder.stp", faces, degrees=True)


def seamed_sphere():
    """Radius 10, angles in degrees: one face bounded by a seam from pole to pole used both
    ways (u = 0 and u = 360), its meridian starting at the south pole so that the seam's
    parameter t gives v = t - 90 on both pcurves."""
    s = Step("seamed_sphere")
    R = 10.0
    south, north = s.vertex((0, 0, -R)), s.vertex((0, 0, R))
    surface = s.add("SPHERICAL_SURFACE('',%s,%r)" % (s.frame((0, 0, 0), Z, X), R))
    meridian = s.add("CIRCLE('',%s,%r)" % (s.frame((0, 0, 0), NY, NZ), R))  # south, +x, north
    seam_curve = s.curve_on_surface("SEAM_CURVE", meridian, [s.pcurve(surface, (0.0, -90.0), (0.0, 1.0)),
                                                             s.pcurve(surface, (360.0, -90.0), (0.0, 1.0))])
    seam = s.add("EDGE_CURVE('',%s,%s,%s,.T.)" % (south, north, seam_curve))
    faces = [s.face(surface, [s.loop([(seam, True), (seam, False)])])]
    s.write("seamed_sphere.stp", faces, degrees=True)


def seamed_torus():
    """torus.stp again, its two seams SEAM_CURVEs with their pcurves (v = 0 and 360 round
    the axis, u = 0 and 360 round the tube), each seam's neighbours in the loop the other
    seam's uses."""
    s = Step("seamed_torus")
    R, r = 20.0, 5.0
    a = s.vertex((R + r, 0, 0))
    surface = s.add("TOROIDAL_SURFACE('',%s,%r,%r)" % (s.frame((0, 0, 0), Z, X), R, r))

    def seam(centre, axis, radius, pcurves):
        curve = s.add("CIRCLE('',%s,%r)" % (s.frame(centre, axis, X), radius))
        on = s.curve_on_surface("SEAM_CURVE", curve, [s.pcurve(surface, o, d) for o, d in pcurves])
        return s.add("EDGE_CURVE('',%s,%s,%s,.T.)" % (a, a, on))

    outer_circle = seam((0, 0, 0), Z, R + r, [((0.0, 0.0), (1.0, 0.0)), ((0.0, 360.0), (1.0, 0.0))])
    tube_circle = seam((R, 0, 0), NY, r, [((0.0, 0.0), (0.0, 1.0)), ((360.0, 0.0), (0.0, 1.0))])
    faces = [s.face(surface, [s.loop([(outer_circle, True), (tube_circle, True), (outer_circle, False),
                                      (tube_circle, False)])])]
    s.write("seamed_torus.stp", faces, degrees=True)


def closed_bspline_cylinder():
    """cylinder.stp again, its side a closed rational B-spline surface (u round the circle
    in four quarter arcs, 0 to 4, periodic because its first and last rows of poles are
    the same; v up the height, 0 to 1), the seam's pcurves at u = 0 and u = 4.  The
    circles are the surface's own rows as B-spline curves, so their pcurves are lines."""
    s = Step("closed_bspline_cylinder")
    R, H = 10.0, 30.0
    w = math.sqrt(0.5)
    ring = [(R, 0), (R, R), (0, R), (-R, R), (-R, 0), (-R, -R), (0, -R), (R, -R), (R, 0)]
    weights = [1, w, 1, w, 1, w, 1, w, 1]
    rows = ["(%s)" % ",".join(s.point((x, y, z)) for z in (0.0, H)) for x, y in ring]
    side = s.add(
        "(BOUNDED_SURFACE()B_SPLINE_SURFACE(2,1,(%s),.UNSPECIFIED.,.T.,.F.,.F.)"
        "B_SPLINE_SURFACE_WITH_KNOTS((3,2,2,2,3),(2,2),(0.,1.,2.,3.,4.),(0.,1.),.UNSPECIFIED.)"
        "GEOMETRIC_REPRESENTATION_ITEM()RATIONAL_B_SPLINE_SURFACE((%s))REPRESENTATION_ITEM('')SURFACE())"
        % (",".join(rows), ",".join("(%r,%r)" % (float(k), float(k)) for k in weights)))
    a_p, b_p = (R, 0.0, 0.0), (R, 0.0, H)
    a, b = s.vertex(a_p), s.vertex(b_p)

    def circle(z, v, vertex):
        poles = ",".join(s.point((x, y, z)) for x, y in ring)
        curve = s.add("(BOUNDED_CURVE()B_SPLINE_CURVE(2,(%s),.CIRCULAR_ARC.,.T.,.F.)B_SPLINE_CURVE_WITH_KNOTS(%s,"
                      ".UNSPECIFIED.)CURVE()GEOMETRIC_REPRESENTATION_ITEM()RATIONAL_B_SPLINE_CURVE((%s))"
                      "REPRESENTATION_ITEM(''))" % (poles, "(3,2,2,2,3),(0.,1.,2.,3.,4.)", ",".join(repr(float(k)) for k in weights)))
        on = s.curve_on_surface("SURFACE_CURVE", curve, [s.pcurve(side, (0.0, v), (1.0, 0.0))])
        return s.add("EDGE_CURVE('',%s,%s,%s,.T.)" % (vertex, vertex, on))

    low, high = circle(0.0, 0.0, a), circle(H, 1.0, b)
    line = s.add("LINE('',%s,%s)" % (s.point(a_p), s.add("VECTOR('',%s,1.)" % s.direction(Z))))
    seam_curve = s.curve_on_surface("SEAM_CURVE", line, [s.pcurve(side, (0.0, 0.0), (0.0, 1.0 / H)),
                                                         s.pcurve(side, (4.0, 0.0), (0.0, 1.0 / H))])
    seam = s.add("EDGE_CURVE('',%s,%s,%s,.T.)" % (a, b, seam_curve))
    faces = [
        s.face(s.add("PLANE('',%s)" % s.frame((0, 0, 0), NZ, X)), [s.loop([(low, False)])]),
        s.face(s.add("PLANE('',%s)" % s.frame((0, 0, H), Z, X)), [s.loop([(high, True)])]),
        s.face(side, [s.loop([(low, True), (seam, True), (high, False), (seam, False)])]),
    ]
    s.write("closed_bspline_cylinder.stp", faces)


def bspline_dome():
    """A hemisphere of radius 10 on a disc, the dome a closed rational B-spline surface
    (u round in four quarter arcs, 0 to 4; v a quarter arc from the rim, 0, up to its
    last row of poles drawn together at the top, 1).  The rim is the surface's first row
    as a B-spline curve, with its pcurve v = 0."""
    s = Step("bspline_dome")
    R = 10.0
    w = math.sqrt(0.5)
    ring = [(1, 0), (1, 1), (0, 1), (-1, 1), (-1, 0), (-1, -1), (0, -1), (1, -1), (1, 0)]
    ring_weights = [1, w, 1, w, 1, w, 1, w, 1]
    rise = [(R, 0.0), (R, R), (0.0, R)]  # radius and height of each row of the arc
    rise_weights = [1, w, 1]
    rows = ["(%s)" % ",".join(s.point((x * r, y * r, z)) for r, z in rise) for x, y in ring]
    weights = ["(%s)" % ",".join(repr(float(a * b)) for b in rise_weights) for a in ring_weights]
    dome = s.add(
        "(BOUNDED_SURFACE()B_SPLINE_SURFACE(2,2,(%s),.UNSPECIFIED.,.T.,.F.,.F.)"
        "B_SPLINE_SURFACE_WITH_KNOTS((3,2,2,2,3),(3,3),(0.,1.,2.,3.,4.),(0.,1.),.UNSPECIFIED.)"
        "GEOMETRIC_REPRESENTATION_ITEM()RATIONAL_B_SPLINE_SURFACE((%s))REPRESENTATION_ITEM('')SURFACE())"
        % (",".join(rows), ",".join(weights)))
    a = s.vertex((R, 0, 0))
    poles = ",".join(s.point((x * R, y * R, 0.0)) for x, y in ring)
    rim_curve = s.add("(BOUNDED_CURVE()B_SPLINE_CURVE(2,(%s),.CIRCULAR_ARC.,.T.,.F.)B_SPLINE_CURVE_WITH_KNOTS("
                      "(3,2,2,2,3),(0.,1.,2.,3.,4.),.UNSPECIFIED.)CURVE()GEOMETRIC_REPRESENTATION_ITEM()"
                      "RATIONAL_B_SPLINE_CURVE((%s))REPRESENTATION_ITEM(''))"
                      % (poles, ",".join(repr(float(k)) for k in ring_weights)))
    on = s.curve_on_surface("SURFACE_CURVE", rim_curve, [s.pcurve(dome, (0.0, 0.0), (1.0, 0.0))])
    rim = s.add("EDGE_CURVE('',%s,%s,%s,.T.)" % (a, a, on))
    faces = [
        s.face(s.add("PLANE('',%s)" % s.frame((0, 0, 0), NZ, X)), [s.loop([(rim, False)])]),
        s.face(dome, [s.loop([(rim, True)])]),
    ]
    s.write("bspline_dome.stp", faces)


def quarter_torus():
    """The quarter of torus.stp between u = 0 and u = 90 degrees, closed by two discs: the
    torus face's two loops go round its tube (in v), and no seam crosses them."""
    s = Step("quarter_torus")
    R, r = 20.0, 5.0
    start, end = s.vertex((R + r, 0, 0)), s.vertex((0, R + r, 0))
    at_start = s.circle_edge(start, start, (R, 0, 0), NY, X, r)  # torus at u = 0, v = t
    at_end = s.circle_edge(end, end, (0, R, 0), X, Y, r)         # torus at u = 90, v = t
    surface = s.add("TOROIDAL_SURFACE('',%s,%r,%r)" % (s.frame((0, 0, 0), Z, X), R, r))
    faces = [
        s.face(s.add("PLANE('',%s)" % s.frame((R, 0, 0), NY, X)), [s.loop([(at_start, True)])]),
        s.face(s.add("PLANE('',%s)" % s.frame((0, R, 0), NX, Y)), [s.loop([(at_end, False)])]),
        s.face(surface, [s.loop([(at_start, False)]), s.loop([(at_end, True)])]),
    ]
    s.write("quarter_torus.stp", faces)


for make in (plate_with_hole, cylinder, cone, sphere, torus, bspline_patch, seamed_cylinder, seamed_sphere,
             seamed_torus, closed_bspline_cylinder, bspline_dome, quarter_torus):
    make()
for side in ("revolution", "extrusion", "offset"):
    cylinder(side + "_cylinder", side)
