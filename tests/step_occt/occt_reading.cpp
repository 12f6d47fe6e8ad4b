/* OpenCASCADE's reading of a STEP file through its XCAF document (STEPCAFControl_Reader
 * with names, colours and layers), reduced to the plain records of occt_reading.h. */
#include "occt_reading.h"

#include <BRepBndLib.hxx>
#include <BRepGProp.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <GProp_GProps.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Interface_Static.hxx>
#include <Poly_Triangulation.hxx>
#include <Quantity_Color.hxx>
#include <STEPCAFControl_Controller.hxx>
#include <STEPCAFControl_ExternFile.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <StepRepr_MappedItem.hxx>
#include <StepRepr_NextAssemblyUsageOccurrence.hxx>
#include <StepVisual_PresentationLayerAssignment.hxx>
#include <TCollection_HAsciiString.hxx>
#include <XSControl_WorkSession.hxx>
#include <Interface_InterfaceModel.hxx>
#include <TColStd_HSequenceOfExtendedString.hxx>
#include <TCollection_AsciiString.hxx>
#include <TDF_Label.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDF_Tool.hxx>
#include <TDataStd_Name.hxx>
#include <TDocStd_Document.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_LayerTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <gp_Trsf.hxx>

#include <algorithm>
#include <cmath>
#include <map>

namespace occt {
namespace {

// Any character outside ASCII becomes '?', so two texts that differ only in such characters
// compare equal afterwards.
std::string ascii(const TCollection_ExtendedString& text) { return TCollection_AsciiString(text, '?').ToCString(); }

// A label without a name attribute gives an empty string, so callers cannot tell a missing name
// from an empty one.
std::string name_of(const TDF_Label& label)
{
    Handle(TDataStd_Name) name;
    return label.FindAttribute(TDataStd_Name::GetID(), name) ? ascii(name->Get()) : std::string();
}

Matrix matrix_of(const TopLoc_Location& location)
{
    const gp_Trsf t = location.Transformation();
    Matrix m{};
    // gp_Trsf counts rows and columns from 1 and holds only the upper three rows. Column 3 of the
    // result is the translation, so m[0][3] comes from t.Value(1, 4).
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            m[r][c] = t.Value(r + 1, c + 1);
    // The zero-initialised bottom row needs only this element to become 0 0 0 1.
    m[3][3] = 1.0;
    return m;
}

// Owns one open XCAF document. The three tools are set only at the end of a successful read(), so
// colour() and layers_of() must not be called before that. The destructor closes the document, so
// pass this by reference, as Walker does, and do not copy it.
struct Document {
    Handle(TDocStd_Document) doc;
    Handle(XCAFDoc_ShapeTool) shapes;
    Handle(XCAFDoc_ColorTool) colours;
    Handle(XCAFDoc_LayerTool) layers;
    std::string error;
    long usages = 0;
    std::vector<std::string> layer_names;

    /* The distinct names of the file's PRESENTATION_LAYER_ASSIGNMENTs in the file's order,
     * as OpenCASCADE parsed them (its document keeps only the layers that hold shapes). */
    static std::vector<std::string> layer_names_in(const Handle(XSControl_WorkSession)& session)
    {
        std::vector<std::string> names;
        if (session.IsNull() || session->Model().IsNull())
            return names;
        const Handle(Interface_InterfaceModel)& model = session->Model();
        for (int i = 1; i <= model->NbEntities(); ++i) {
            Handle(StepVisual_PresentationLayerAssignment) layer =
                Handle(StepVisual_PresentationLayerAssignment)::DownCast(model->Value(i));
            if (layer.IsNull() || layer->Name().IsNull())
                continue;
            std::string name = layer->Name()->ToCString();
            // A linear search instead of a set keeps the file's order: the names A, B, A give A,
            // B.
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(name);
        }
        return names;
    }

    /* Usages and representation maps (NEXT_ASSEMBLY_USAGE_OCCURRENCE, MAPPED_ITEM) of one
     * file, as OpenCASCADE parsed them. */
    static long usages_in(const Handle(XSControl_WorkSession)& session)
    {
        if (session.IsNull() || session->Model().IsNull())
            return 0;
        long n = 0;
        const Handle(Interface_InterfaceModel)& model = session->Model();
        // Model entities are numbered from 1. Each entity counts once however often its assembly
        // is placed, which is also how Walker counts instances.
        for (int i = 1; i <= model->NbEntities(); ++i)
            n += model->Value(i)->IsKind(STANDARD_TYPE(StepRepr_NextAssemblyUsageOccurrence)) ||
                         model->Value(i)->IsKind(STANDARD_TYPE(StepRepr_MappedItem))
                     ? 1
                     : 0;
        return n;
    }

    /* Reads in metres, with names, colours and layers. */
    bool read(const std::string& path)
    {
        /* The settings exist once the controller is set up; a new document takes its
         * length unit from them. */
        STEPCAFControl_Controller::Init();
        // This setting is global to the process, so it stays in force for later reads as well.
        Interface_Static::SetCVal("xstep.cascade.unit", "M");
        Handle(XCAFApp_Application) app = XCAFApp_Application::GetApplication();
        app->NewDocument("MDTV-XCAF", doc);
        STEPCAFControl_Reader reader;
        reader.SetColorMode(true);
        reader.SetNameMode(true);
        reader.SetLayerMode(true);
        // ReadFile only parses the file into the session's model; shapes, names, colours and
        // layers reach the document in Transfer below.
        if (reader.ReadFile(path.c_str()) != IFSelect_RetDone) {
            error = "OpenCASCADE cannot read " + path;
            return false;
        }
        if (!reader.Transfer(doc)) {
            error = "OpenCASCADE cannot transfer " + path;
            return false;
        }
        // The counts are copied out here because the reader, and with it access to its sessions,
        // is local to this function.
        usages = usages_in(reader.Reader().WS());
        layer_names = layer_names_in(reader.Reader().WS());
        // An assembly may be split over several files, whose usages are in sessions of their own.
        // They are added to the total, while layer_names covers the main file only.
        for (NCollection_DataMap<TCollection_AsciiString, Handle(STEPCAFControl_ExternFile)>::Iterator it(
                 reader.ExternFiles());
             it.More(); it.Next())
            usages += usages_in(it.Value()->GetWS());
        shapes = XCAFDoc_DocumentTool::ShapeTool(doc->Main());
        colours = XCAFDoc_DocumentTool::ColorTool(doc->Main());
        layers = XCAFDoc_DocumentTool::LayerTool(doc->Main());
        return true;
    }

    ~Document()
    {
        // The application keeps its own hold on an open document, so dropping the handle would not
        // release it. A read that failed after NewDocument is closed here too; the null test
        // covers a Document that was never read.
        if (!doc.IsNull())
            XCAFApp_Application::GetApplication()->Close(doc);
    }

    /* Of a shape (found among the document's shapes and sub-shapes) or of a label. */
    template <class ShapeOrLabel>
    bool colour(const ShapeOrLabel& of, Rgb& rgb, XCAFDoc_ColorType type = XCAFDoc_ColorSurf) const
    {
        Quantity_Color c;
        // The general colour stands in for a missing one of the requested type. On false, rgb is
        // left as it was.
        if (!colours->GetColor(of, type, c) && !colours->GetColor(of, XCAFDoc_ColorGen, c))
            return false;
        c.Values(rgb[0], rgb[1], rgb[2], Quantity_TOC_sRGB);
        return true;
    }

    template <class ShapeOrLabel>
    std::vector<std::string> layers_of(const ShapeOrLabel& of) const
    {
        std::vector<std::string> names;
        Handle(TColStd_HSequenceOfExtendedString) found = layers->GetLayers(of);
        // The sequence counts from 1, and a null handle is treated as no layers.
        for (int i = 1; !found.IsNull() && i <= found->Length(); ++i)
            names.push_back(ascii(found->Value(i)));
        return names;
    }
};

/* The bodies of a part's shape: its solids, and the shells and faces outside any solid. */
std::vector<TopoDS_Shape> bodies_of(const TopoDS_Shape& shape)
{
    std::vector<TopoDS_Shape> bodies;
    for (TopExp_Explorer e(shape, TopAbs_SOLID); e.More(); e.Next())
        bodies.push_back(e.Current());
    // The third argument makes the explorer skip anything inside a solid, and the next loop
    // likewise skips faces inside a shell. A compound of one solid, one loose shell of three faces
    // and one loose face therefore gives three bodies, in that order.
    for (TopExp_Explorer e(shape, TopAbs_SHELL, TopAbs_SOLID); e.More(); e.Next())
        bodies.push_back(e.Current());
    for (TopExp_Explorer e(shape, TopAbs_FACE, TopAbs_SHELL); e.More(); e.Next())
        bodies.push_back(e.Current());
    return bodies;
}

struct Walker {
    const Document& d;
    bool geometry;
    Reading& out;
    // Keyed by the number entry_of() gives the label; the indices point into out.solids.
    std::map<int, std::vector<int>> solids_of_part; /* label tag -> solid indices */
    std::map<std::string, int> entries; /* label entry -> its order of first visit */

    Solid describe(const TDF_Label& part, const TopoDS_Shape& body)
    {
        Solid s;
        s.product = name_of(part);
        s.closed = body.ShapeType() == TopAbs_SOLID;
        Rgb body_colour{}, part_colour{};
        bool body_coloured = d.colour(body, body_colour), part_coloured = d.colour(part, part_colour);
        for (TopExp_Explorer e(body, TopAbs_FACE); e.More(); e.Next()) {
            ++s.faces;
            Rgb c{};
            // The face's own colour wins, then the body's, then the part's; the comma expressions
            // assign the fallback and yield true. With a blue body of six faces, one of them red
            // itself, the counts are red 1 and blue 5.
            if (d.colour(e.Current(), c) || (body_coloured && (c = body_colour, true)) ||
                (part_coloured && (c = part_colour, true)))
                ++s.face_colours[c];
            else
                ++s.uncoloured_faces;
            // A face on two layers counts under both, so these counts can add up to more than
            // s.faces.
            for (const std::string& layer : d.layers_of(e.Current()))
                ++s.face_layers[layer];
        }
        // The map holds an edge shared by two faces once: a box gives 12 edges, where exploring
        // face by face would give 24.
        TopTools_IndexedMapOfShape edges;
        TopExp::MapShapes(body, TopAbs_EDGE, edges);
        Rgb body_curve{};
        bool body_curve_coloured = d.colour(body, body_curve, XCAFDoc_ColorCurv);
        for (int i = 1; i <= edges.Extent(); ++i) {
            Rgb c{};
            if (d.colour(edges(i), c, XCAFDoc_ColorCurv) || (body_curve_coloured && (c = body_curve, true)))
                ++s.edge_colours[c];
            else
                ++s.uncoloured_edges;
        }
        s.layers = d.layers_of(body);
        // The part's layers apply only when the body has none of its own; the two are not merged.
        if (s.layers.empty())
            s.layers = d.layers_of(part);
        if (geometry) {
            GProp_GProps surface;
            BRepGProp::SurfaceProperties(body, surface);
            // With the default density, Mass() is the area here and the volume below, in square
            // and cubic metres because the document is in metres.
            s.area = surface.Mass();
            if (s.closed) {
                GProp_GProps volume;
                BRepGProp::VolumeProperties(body, volume);
                s.volume = volume.Mass();
            }
            Bnd_Box box;
            // The two false flags leave out any triangulation and the shape tolerances, so the box
            // follows the exact geometry.
            BRepBndLib::AddOptimal(body, box, false, false);
            box.Get(s.low[0], s.low[1], s.low[2], s.high[0], s.high[1], s.high[2]);
        }
        return s;
    }

    // Recurses through assemblies, multiplying placements from the root down, and adds a leaf for
    // each body of each placed part. The path is passed by value so that siblings do not see each
    // other's names.
    void walk(const TDF_Label& label, const TopLoc_Location& placed, std::vector<std::string> path)
    {
        path.push_back(name_of(label));
        if (XCAFDoc_ShapeTool::IsAssembly(label)) {
            TDF_LabelSequence components;
            XCAFDoc_ShapeTool::GetComponents(label, components);
            // Asked once, before the loop, because a second call for the same label returns false.
            // A sub-assembly of three components placed twice adds 3 to instances, not 6, though
            // its leaves are added both times.
            bool new_assembly = visited(label);
            for (int i = 1; i <= components.Length(); ++i) {
                TDF_Label referred;
                if (!XCAFDoc_ShapeTool::GetReferredShape(components.Value(i), referred))
                    continue;
                out.instances += new_assembly ? 1 : 0;
                walk(referred, placed * XCAFDoc_ShapeTool::GetLocation(components.Value(i)), path);
            }
            return;
        }
        // Must come before entry_of() below, which registers the label and would make every part
        // look already visited.
        bool new_part = visited(label);
        std::vector<TopoDS_Shape> bodies = bodies_of(XCAFDoc_ShapeTool::GetShape(label));
        std::vector<int>& indices = solids_of_part[entry_of(label)];
        if (new_part)
            for (const TopoDS_Shape& body : bodies) {
                indices.push_back(static_cast<int>(out.solids.size()));
                out.solids.push_back(describe(label, body));
            }
        // Exploring the same shape again gives its bodies in the same order, so bodies[i] matches
        // indices[i] on later visits. A part of two bodies placed three times gives two solids and
        // six leaves.
        for (size_t i = 0; i < bodies.size() && i < indices.size(); ++i) {
            Leaf leaf;
            leaf.solid = indices[i];
            leaf.placement = matrix_of(placed * bodies[i].Location());
            leaf.path = path;
            out.leaves.push_back(leaf);
        }
    }

    int entry_of(const TDF_Label& label)
    {
        TCollection_AsciiString entry;
        TDF_Tool::Entry(label, entry);
        // The size is taken before insertion, so labels are numbered 0, 1, 2 and so on; emplace
        // leaves a known label's number unchanged.
        auto found = entries.emplace(entry.ToCString(), static_cast<int>(entries.size()));
        return found.first->second;
    }

    // Registers the label as a side effect and counts it in out.components the first time, so call
    // it once per visit.
    bool visited(const TDF_Label& label)
    {
        size_t before = entries.size();
        entry_of(label);
        bool first = entries.size() > before;
        out.components += first ? 1 : 0;
        return first;
    }
};

} // namespace

Reading read(const std::string& path, bool geometry)
{
    Reading out;
    Document d;
    if (!d.read(path)) {
        out.error = d.error;
        return out;
    }
    out.layer_names = d.layer_names;
    out.usages = d.usages;
    Walker w{d, geometry, out, {}, {}};
    TDF_LabelSequence free;
    d.shapes->GetFreeShapes(free);
    // Free shapes are the roots that no assembly uses, so each starts with an identity placement
    // and an empty path.
    for (int i = 1; i <= free.Length(); ++i)
        w.walk(free.Value(i), TopLoc_Location(), {});
    out.ok = true;
    return out;
}

bool read_and_transfer(const std::string& path)
{
    Document d;
    return d.read(path);
}

// Returns -1 if the file cannot be read, which keeps failure apart from a model that yields 0
// triangles.
long read_and_mesh(const std::string& path, double chord, double angle)
{
    Document d;
    if (!d.read(path))
        return -1;
    long triangles = 0;
    TDF_LabelSequence free;
    d.shapes->GetFreeShapes(free);
    for (int i = 1; i <= free.Length(); ++i) {
        TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape(free.Value(i));
        // The constructor does the meshing and stores the triangles in the shape's faces. The
        // first false makes chord an absolute distance, in metres here; angle is in radians, and
        // the last false turns off parallel meshing.
        BRepMesh_IncrementalMesh mesh(shape, chord, false, angle, false);
        for (TopExp_Explorer e(shape, TopAbs_FACE); e.More(); e.Next()) {
            TopLoc_Location location;
            Handle(Poly_Triangulation) t = BRep_Tool::Triangulation(TopoDS::Face(e.Current()), location);
            // A face left without a triangulation adds nothing. Faces are explored per placement,
            // so a part of 100 triangles placed four times adds 400.
            triangles += t.IsNull() ? 0 : t->NbTriangles();
        }
    }
    return triangles;
}

} // namespace occt
