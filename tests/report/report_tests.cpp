/* The HTML import report of velmor-host, as a person gets it: the host program run as a
 * subprocess with --report, the page opened in headless Chromium (its DOM and a
 * screenshot), and what the page says checked against what the import really did: the
 * part files written and the host program's own console lines. */
#include <gmock/gmock.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <unistd.h>
#include <sys/wait.h>
#include "platform_fixture.h"
#include "png_reading.h"
#include "sim/quennic_sim.h"
#include "sim/sim.h"

using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::json;
using png_reading::decode_png;
using png_reading::Image;
using png_reading::base64_decoded;

namespace {

const char* const chromium_program = "/usr/bin/chromium";

#define SKIP_WITHOUT_CHROMIUM() \
    if (!chromium_present())    \
    GTEST_SKIP() << "Chromium (" << chromium_program << ") is not installed; scripts/setup.sh installs it"

std::string in_quotes(const std::string& text)
{
    return "'" + text + "'";
}

struct CommandRun {
    int status = -1;
    std::string output;
};

CommandRun run_command(const std::string& command)
{
    CommandRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    char buffer[8192];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, n);
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

bool chromium_present()
{
    return access(chromium_program, X_OK) == 0;
}

/* Chromium with nothing fetched and nothing kept: a new empty profile each time. */
CommandRun run_chromium(const std::string& scratch, const std::string& arguments)
{
    std::string profile = make_scratch_dir("report-chromium-profile");
    std::string command = "timeout 120 " + std::string(chromium_program) +
                          " --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking"
                          " --disable-component-update --disable-sync --user-data-dir=" + in_quotes(profile);
    if (geteuid() == 0)
        command += " --no-sandbox"; /* Chromium refuses to run as root with its sandbox */
    command += " " + arguments + " 2>" + in_quotes(scratch + "/chromium-errors.txt");
    CommandRun run = run_command(command);
    std::filesystem::remove_all(profile);
    return run;
}

std::string dump_dom(const std::string& scratch, const std::string& page)
{
    return run_chromium(scratch, "--dump-dom " + in_quotes("file://" + page)).output;
}

size_t count_of(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

/* The element that opens with `opening` (e.g. `<section id="tree"`) up to its closing tag. */
std::string element(const std::string& html, const std::string& opening)
{
    size_t start = html.find(opening);
    if (start == std::string::npos)
        return "";
    std::string name = opening.substr(1, opening.find_first_of(" >") - 1);
    size_t end = html.find("</" + name + ">", start);
    return html.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

/* The table row that holds this text. */
std::string row_containing(const std::string& table, const std::string& text)
{
    size_t at = table.find(text);
    if (at == std::string::npos)
        return "";
    size_t start = table.rfind("<tr", at);
    return table.substr(start, table.find("</tr>", at) - start);
}

std::string css_of_palette(int number)
{
    for (const qsim::PaletteColour& colour : qsim::palette())
        if (colour.number == number) {
            char text[8];
            std::snprintf(text, sizeof text, "#%02x%02x%02x", static_cast<int>(colour.r * 255 + 0.5),
                          static_cast<int>(colour.g * 255 + 0.5), static_cast<int>(colour.b * 255 + 0.5));
            return text;
        }
    return "";
}

/* The drawing of a part: one face element per face of the saved body (its outline, or a
 * group of its mesh triangles), each filled with
 * its palette colour, or its body's when it has none. */
void expect_faces_filled_as_saved(const std::string& figure, const json& body, const std::string& label)
{
    EXPECT_EQ(count_of(figure, "class=\"face\""), body["faces"].size()) << label;
    for (size_t face = 0; face < body["faces"].size(); ++face) {
        int colour = body["faces"][face]["color"].get<int>();
        std::string fill = css_of_palette(colour != 0 ? colour : body["color"].get<int>());
        std::regex face_fill("data-face=\"" + std::to_string(face) + "\"( points=\"[^\"]*\")? fill=\"" + fill + "\"");
        EXPECT_TRUE(std::regex_search(figure, face_fill)) << label << " face " << face << " " << fill;
    }
}

/* One run of the host program with --report into a scratch folder. */
struct ReportRun {
    std::string scratch;
    std::string page; /* native path of the report */
    CommandRun host;

    ReportRun(const std::string& model, const std::string& target_name, const std::string& options)
        : scratch(make_scratch_dir("report"))
    {
        page = scratch + "/report.html";
        host = run_command(in_quotes(VELMOR_HOST_PROGRAM) + " import " + in_quotes(model) + " " +
                           in_quotes(scratch + "/" + target_name) + " " + options + " --report " + in_quotes(page) +
                           " 2>/dev/null");
    }
    ~ReportRun() { std::filesystem::remove_all(scratch); }

    std::string html() const { return read_file(page); }

    /* The host part files the import wrote, by file name. */
    std::map<std::string, json> part_files() const
    {
        std::map<std::string, json> parts;
        for (const auto& entry : std::filesystem::directory_iterator(scratch))
            if (entry.path().extension() == ".prt")
                parts[entry.path().filename().string()] = json::parse(read_file(entry.path().string()));
        return parts;
    }
};

std::string example(const char* name)
{
    return source_file(std::string("examples/") + name);
}

/* The example assembly imported once for the whole suite: its page, DOM and screenshot. */
class AssemblyReport : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        run = new ReportRun(example("gearbox.asm"), "gearbox.prt", "");
        if (chromium_present())
            dom = new std::string(dump_dom(run->scratch, run->page));
    }
    static void TearDownTestSuite()
    {
        delete dom;
        dom = nullptr;
        delete run;
        run = nullptr;
    }
    void SetUp() override
    {
        ASSERT_EQ(run->host.status, 0) << run->host.output;
        if (dom != nullptr) {
            ASSERT_THAT(*dom, HasSubstr("</html>")) << "Chromium gave no DOM";
        }
    }

    static ReportRun* run;
    static std::string* dom;
};

ReportRun* AssemblyReport::run = nullptr;
std::string* AssemblyReport::dom = nullptr;

TEST_F(AssemblyReport, TreeShowsEveryPartWrittenAndEveryInstanceWithItsPlacement)
{
    SKIP_WITHOUT_CHROMIUM();
    std::string tree = element(*dom, "<section id=\"tree\"");
    std::map<std::string, json> parts = run->part_files();
    ASSERT_EQ(parts.size(), 10u); /* the top-level part and nine components */
    size_t instances = 0;
    for (const auto& part : parts) {
        EXPECT_THAT(tree, HasSubstr(">" + part.first + "<")) << part.first;
        for (const json& instance : part.second["instances"]) {
            ++instances;
            const json& m = instance["matrix"];
            char placement[96];
            std::snprintf(placement, sizeof placement, "at (%g, %g, %g) mm", m[3].get<double>(), m[7].get<double>(),
                          m[11].get<double>());
            EXPECT_THAT(tree, HasSubstr(placement)) << part.first;
        }
    }
    /* Each part's instances are listed once, under its first appearance. */
    EXPECT_EQ(count_of(tree, "<li class=\"instance\""), instances);
    /* bolt_proe.prt: four instances in the top-level part; bearing_proe.prt: two in the bearing
     * pair, which the shaft assembly holds once, and that twice: four occurrences. */
    std::string components = element(tree, "<table class=\"components\"");
    EXPECT_THAT(row_containing(components, ">bolt_proe.prt<"),
                HasSubstr("<td class=\"number\">4</td><td class=\"number\">4</td>"));
    EXPECT_THAT(row_containing(components, ">bearing_proe.prt<"),
                HasSubstr("<td class=\"number\">2</td><td class=\"number\">4</td>"));
}

TEST_F(AssemblyReport, OneDrawingPerPartWithBodiesInTheColoursOfThePartFiles)
{
    SKIP_WITHOUT_CHROMIUM();
    std::map<std::string, json> parts = run->part_files();
    size_t with_bodies = 0;
    for (const auto& part : parts) {
        if (part.second["bodies"].empty())
            continue;
        ++with_bodies;
        size_t at = dom->find("<figcaption><span class=\"part-name\">" + part.first + "</span>");
        ASSERT_NE(at, std::string::npos) << part.first;
        std::string figure = dom->substr(dom->rfind("<figure", at), at - dom->rfind("<figure", at));
        ASSERT_EQ(count_of(figure, "<svg class=\"part-drawing\""), 1u) << part.first;
        expect_faces_filled_as_saved(figure, part.second["bodies"][0], part.first);
        // every face is meshed: drawn as its shaded triangles, none by its outline
        EXPECT_EQ(count_of(figure, "<g class=\"face\""), part.second["bodies"][0]["faces"].size()) << part.first;
    }
    EXPECT_EQ(with_bodies, 7u);
    EXPECT_EQ(count_of(*dom, "<svg"), with_bodies + 1) << "and the assembled product";
    EXPECT_EQ(count_of(*dom, "<svg class=\"part-drawing\""), with_bodies);
}

TEST_F(AssemblyReport, SummaryAndSavingMessagesAreThoseTheHostProgramPrinted)
{
    SKIP_WITHOUT_CHROMIUM();
    std::smatch numbers;
    ASSERT_TRUE(std::regex_search(run->host.output, numbers,
                                  std::regex("conversion summary: read (\\d+), converted (\\d+), checked (\\d+), status (\\d+)")));
    std::string summary = element(*dom, "<table class=\"summary\"");
    std::string cells;
    for (int i = 1; i <= 4; ++i)
        cells += "<td class=\"number\">" + numbers[i].str() + "</td>";
    EXPECT_THAT(summary, HasSubstr(cells));
    EXPECT_THAT(element(*dom, "<section id=\"outcome\""), HasSubstr("class=\"outcome ok\""));

    size_t saving_lines = count_of(run->host.output, "\n  Saving ");
    EXPECT_EQ(saving_lines, 9u); /* one per new component */
    EXPECT_EQ(count_of(element(*dom, "<section id=\"messages\""), "<span class=\"saving\">Saving "), saving_lines);
    EXPECT_THAT(element(*dom, "<table class=\"undo\""), HasSubstr("<td>VELMOR_import</td>"));
}

/* Bodies the whole tree below a part file places, each once per occurrence. */
size_t placed_bodies(const std::map<std::string, json>& parts, const std::string& file, int depth = 0)
{
    auto part = parts.find(file);
    if (part == parts.end() || depth > 64)
        return 0;
    size_t count = part->second["bodies"].size();
    for (const json& instance : part->second["instances"])
        count += placed_bodies(parts, std::filesystem::path(sim::native_path(instance["component"])).filename().string(),
                               depth + 1);
    return count;
}

/* Instances the whole tree below a part file places, each once per occurrence. */
size_t placed_instances(const std::map<std::string, json>& parts, const std::string& file, int depth = 0)
{
    auto part = parts.find(file);
    if (part == parts.end() || depth > 64)
        return 0;
    size_t count = 0;
    for (const json& instance : part->second["instances"])
        count += 1 + placed_instances(parts,
                                      std::filesystem::path(sim::native_path(instance["component"])).filename().string(),
                                      depth + 1);
    return count;
}

/* One drawing of the assembled product: every body once per place the tree puts it. */
TEST_F(AssemblyReport, AssembledDrawingPlacesEveryOccurrence)
{
    std::string page = run->html();
    size_t at = page.find("<figure class=\"assembly\">");
    ASSERT_NE(at, std::string::npos);
    std::string figure = page.substr(at, page.find("</figure>", at) - at);
    EXPECT_EQ(count_of(figure, "<svg class=\"assembly-drawing\""), 1u);
    size_t bodies = placed_bodies(run->part_files(), "gearbox.prt");
    EXPECT_EQ(bodies, 16u) << "housing, cover, 4 bolts, twice a shaft, gear, key and 2 bearings";
    EXPECT_THAT(figure, HasSubstr("assembled: " + std::to_string(bodies) + " bodies placed"));
    EXPECT_EQ(count_of(figure, "<image "), 1u) << "one raster image of them all";
    /* Each host instance has one group of outlines, one outline per place it puts its part. */
    EXPECT_EQ(count_of(figure, "<g class=\"placed\""), 14u) << "8 in the top part, 4 in the shaft, 2 in the bearing pair";
    EXPECT_EQ(count_of(figure, "<polygon "), placed_instances(run->part_files(), "gearbox.prt"));
}

TEST_F(AssemblyReport, PageIsSelfContained)
{
    std::string html = run->html();
    for (const char* outside : {"http:", "https:", "file:", "src=", "url(", "@import", "<link", "<script", "<iframe"})
        EXPECT_THAT(html, Not(HasSubstr(outside)));
    /* References only within the page: links to its own elements, images in data: URIs. */
    const std::string image_data = "data:image/png;base64,";
    size_t links = 0, images = 0;
    for (size_t at = html.find("href=\""); at != std::string::npos; at = html.find("href=\"", at + 1)) {
        size_t start = at + 6, end = html.find('"', start);
        ASSERT_NE(end, std::string::npos);
        std::string target = html.substr(start, end - start);
        if (target.compare(0, 1, "#") == 0) {
            ++links;
            EXPECT_THAT(html, HasSubstr("id=\"" + target.substr(1) + "\"")) << target;
        } else {
            ++images;
            EXPECT_EQ(target.compare(0, image_data.size(), image_data), 0) << target.substr(0, 80);
            EXPECT_EQ(target.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=",
                                               image_data.size()),
                      std::string::npos)
                << target.substr(0, 80);
        }
    }
    EXPECT_GT(links, 0u);
    EXPECT_GT(images, 0u);
}

TEST_F(AssemblyReport, ScreenshotShowsThePage)
{
    SKIP_WITHOUT_CHROMIUM();
    std::string png = run->scratch + "/report.png";
    run_chromium(run->scratch, "--screenshot=" + in_quotes(png) + " --window-size=1280,2000 " +
                                   in_quotes("file://" + run->page));
    Image image;
    std::string error;
    ASSERT_TRUE(decode_png(read_file(png), &image, &error)) << error;
    ASSERT_EQ(image.width, 1280u);
    ASSERT_EQ(image.height, 2000u);
    std::map<uint32_t, size_t> colours;
    for (uint32_t pixel : image.pixels)
        ++colours[pixel];
    size_t background = std::max_element(colours.begin(), colours.end(), [](const auto& a, const auto& b) {
                            return a.second < b.second;
                        })->second;
    EXPECT_GT(colours.size(), 200u) << "too few colours for text, tables and drawings";
    EXPECT_GT(image.pixels.size() - background, image.pixels.size() / 10) << "mostly one colour";
}

/* The whole page in one screenshot, tall enough that a link's target cannot scroll it. */
Image whole_page(const ReportRun& run, const std::string& fragment)
{
    std::string png = run.scratch + "/whole-page.png";
    run_chromium(run.scratch, "--screenshot=" + in_quotes(png) + " --window-size=1280,12000 " +
                                  in_quotes("file://" + run.page + fragment));
    Image image;
    std::string error;
    EXPECT_TRUE(decode_png(read_file(png), &image, &error)) << error;
    std::remove(png.c_str());
    return image;
}

/* The stroke of an outlined instance (the page's style: #ff00ff), where it is opaque. */
bool outline_stroke(uint32_t pixel)
{
    return (pixel >> 16) >= 0xf0 && (pixel >> 8 & 0xff) <= 0x30 && (pixel & 0xff) >= 0xf0;
}

struct Box {
    unsigned low_x = ~0u, low_y = ~0u, high_x = 0, high_y = 0;
    size_t pixels = 0;
};

Box stroke_box(const Image& image)
{
    Box box;
    for (unsigned y = 0; y < image.height; ++y)
        for (unsigned x = 0; x < image.width; ++x)
            if (outline_stroke(image.pixels[y * image.width + x])) {
                ++box.pixels;
                box.low_x = std::min(box.low_x, x), box.high_x = std::max(box.high_x, x);
                box.low_y = std::min(box.low_y, y), box.high_y = std::max(box.high_y, y);
            }
    return box;
}

/* The tree's link to each instance's places in the assembled drawing, by the part it
 * places: the first of each. */
std::map<std::string, std::string> first_link_by_part(const std::string& dom)
{
    std::map<std::string, std::string> links;
    std::regex link("<a class=\"locate\" href=\"#(instance-[0-9]+)\">instance of <b>([^<]+)</b>");
    std::string tree = element(dom, "<section id=\"tree\"");
    for (auto found = std::sregex_iterator(tree.begin(), tree.end(), link); found != std::sregex_iterator(); ++found)
        links.emplace((*found)[2].str(), (*found)[1].str());
    return links;
}

/* A click on an instance in the tree outlines its places in the assembled drawing: the
 * link's target (:target in the page's style, no script) shows them. */
TEST_F(AssemblyReport, TreeLinkOutlinesTheInstanceInTheAssembledDrawing)
{
    SKIP_WITHOUT_CHROMIUM();
    std::map<std::string, std::string> links = first_link_by_part(*dom);
    EXPECT_EQ(count_of(element(*dom, "<section id=\"tree\""), "<a class=\"locate\""), 14u) << "every host instance";
    Image plain = whole_page(*run, "");
    ASSERT_GT(plain.pixels.size(), 0u);
    EXPECT_EQ(stroke_box(plain).pixels, 0u) << "no outline before a click";

    struct Clicked {
        const char* part;
        size_t places;
    };
    std::map<std::string, Box> boxes;
    for (const Clicked& clicked : {Clicked{"housing_proe.prt", 1}, Clicked{"bolt_proe.prt", 1},
                                   Clicked{"shaft_assembly_proe.prt", 1}, Clicked{"bearing_proe.prt", 2}}) {
        ASSERT_EQ(links.count(clicked.part), 1u) << clicked.part;
        std::string id = links[clicked.part];
        EXPECT_EQ(count_of(element(*dom, "<g class=\"placed\" id=\"" + id + "\""), "<polygon "), clicked.places)
            << clicked.part;
        Image shot = whole_page(*run, "#" + id);
        ASSERT_EQ(shot.pixels.size(), plain.pixels.size());
        Box box = stroke_box(shot);
        EXPECT_GT(box.pixels, 100u) << clicked.part;
        /* Only the drawing changes, and within its 720 x 540 pixels. */
        Box changed;
        for (unsigned y = 0; y < shot.height; ++y)
            for (unsigned x = 0; x < shot.width; ++x)
                if (shot.pixels[y * shot.width + x] != plain.pixels[y * shot.width + x]) {
                    changed.low_x = std::min(changed.low_x, x), changed.high_x = std::max(changed.high_x, x);
                    changed.low_y = std::min(changed.low_y, y), changed.high_y = std::max(changed.high_y, y);
                }
        EXPECT_LE(changed.high_x - changed.low_x, 720u) << clicked.part;
        EXPECT_LE(changed.high_y - changed.low_y, 540u) << clicked.part;
        boxes[clicked.part] = box;
    }
    /* The housing's outline holds the whole product; a bolt's is a small part of it. */
    const Box& housing = boxes["housing_proe.prt"];
    const Box& bolt = boxes["bolt_proe.prt"];
    EXPECT_LT((bolt.high_x - bolt.low_x) * 4, housing.high_x - housing.low_x);
    EXPECT_GE(bolt.low_x, housing.low_x);
    EXPECT_LE(bolt.high_x, housing.high_x);
    /* the bearing's two places, one in each shaft assembly: wider than one of them */
    const Box& bearing = boxes["bearing_proe.prt"];
    const Box& shaft = boxes["shaft_assembly_proe.prt"];
    EXPECT_GT(bearing.high_x - bearing.low_x, shaft.high_x - shaft.low_x);
}

/* The assembled drawing's own image, decoded from its data: URI. */
Image embedded_image(const std::string& figure)
{
    Image image;
    const std::string image_data = "href=\"data:image/png;base64,";
    size_t start = figure.find(image_data);
    if (start == std::string::npos)
        return image;
    start += image_data.size();
    std::string encoded = figure.substr(start, figure.find('"', start) - start);
    std::string bytes = base64_decoded(encoded);
    std::string error;
    EXPECT_TRUE(decode_png(bytes, &image, &error)) << error;
    return image;
}

/* The outlines of each place an instance puts its part, with that part's tag. */
struct Outline {
    std::string part;
    std::vector<std::pair<double, double>> points;
    /* within it, or within two pixels of its side (an edge drawn along it is that wide) */
    bool holds(double x, double y) const
    {
        for (size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
            double dx = points[i].first - points[j].first, dy = points[i].second - points[j].second;
            double t = std::clamp(((x - points[j].first) * dx + (y - points[j].second) * dy) / (dx * dx + dy * dy + 1e-12), 0.0, 1.0);
            if (std::hypot(points[j].first + t * dx - x, points[j].second + t * dy - y) <= 2.0)
                return true;
        }
        bool in = false;
        for (size_t i = 0, j = points.size() - 1; i < points.size(); j = i++)
            if ((points[i].second > y) != (points[j].second > y) &&
                x < (points[j].first - points[i].first) * (y - points[i].second) /
                            (points[j].second - points[i].second) + points[i].first)
                in = !in;
        return in;
    }
};

std::vector<Outline> placed_outlines(const std::string& figure)
{
    std::vector<Outline> outlines;
    const std::string group = "<g class=\"placed\" id=\"instance-";
    for (size_t at = figure.find(group); at != std::string::npos; at = figure.find(group, at + 1)) {
        size_t tag = figure.find("data-part=\"", at) + 11;
        std::string part = figure.substr(tag, figure.find('"', tag) - tag);
        size_t end = figure.find("</g>", at);
        const std::string polygon = "<polygon points=\"";
        for (size_t p = figure.find(polygon, at); p < end; p = figure.find(polygon, p + 1)) {
            size_t from = p + polygon.size();
            Outline outline{part, {}};
            std::istringstream points(figure.substr(from, figure.find('"', from) - from));
            double x, y;
            char comma;
            while (points >> x >> comma >> y)
                outline.points.emplace_back(x, y);
            outlines.push_back(outline);
        }
    }
    return outlines;
}

/* Whether a pixel is a palette colour darkened by the drawing's light (to 55 %). */
bool shade_of_palette(uint32_t pixel, const qsim::PaletteColour& colour)
{
    double rgb[3] = {(pixel >> 16) / 255.0, (pixel >> 8 & 0xff) / 255.0, (pixel & 0xff) / 255.0};
    double base[3] = {colour.r, colour.g, colour.b};
    double along = (rgb[0] * base[0] + rgb[1] * base[1] + rgb[2] * base[2]) /
                   (base[0] * base[0] + base[1] * base[1] + base[2] * base[2]);
    if (along < 0.5 || along > 1.02)
        return false;
    for (int c = 0; c < 3; ++c)
        if (std::fabs(rgb[c] - along * base[c]) > 0.06)
            return false;
    return true;
}

/* Whether the screenshot shows the image pixel for pixel (the page's small axis cross
 * apart). */
bool shows_image(const Image& screenshot, const Image& image)
{
    if (image.width == 0 || image.width > screenshot.width || image.height > screenshot.height)
        return false;
    unsigned row = image.height / 2;
    const uint32_t* wanted = &image.pixels[row * image.width];
    for (unsigned y = row; y + image.height - row <= screenshot.height; ++y)
        for (unsigned x = 0; x + image.width <= screenshot.width; ++x) {
            const uint32_t* at = &screenshot.pixels[y * screenshot.width + x];
            if (!std::equal(wanted, wanted + image.width, at))
                continue;
            size_t same = 0;
            for (unsigned v = 0; v < image.height; ++v)
                same += std::equal(&image.pixels[v * image.width], &image.pixels[v * image.width] + image.width,
                                   &screenshot.pixels[(y - row + v) * screenshot.width + x]);
            return same >= image.height - 40; /* the axis cross lies over the bottom rows */
        }
    return false;
}

/* A real STEP assembly (a plate, two angle brackets on it, bolts with their nuts, a rod
 * through the brackets): the page names every part and instance, and its assembled
 * drawing, shown by Chromium as it is, has each part's colour where its instances put it. */
TEST(StepAssemblyReport, ShowsTheAssembledProductAsItIs)
{
    std::string model = std::string(VELMOR_SHARED_DATA) + "/step/as1_pe_203.stp";
    if (!std::filesystem::exists(model))
        GTEST_SKIP() << model << " is absent: the shared data folder is not here";
    SKIP_WITHOUT_CHROMIUM();
    ReportRun run(model, "as1.prt", "");
    ASSERT_EQ(run.host.status, 0) << run.host.output;
    std::map<std::string, json> parts = run.part_files();
    std::string dom = dump_dom(run.scratch, run.page);
    ASSERT_THAT(dom, HasSubstr("</html>"));
    std::string tree = element(dom, "<section id=\"tree\"");
    size_t instances = 0;
    for (const auto& part : parts) {
        EXPECT_THAT(tree, HasSubstr(">" + part.first + "<")) << part.first;
        instances += part.second["instances"].size();
    }
    for (const char* leaf : {"PLATE_proe.prt", "L-BRACKET_proe.prt", "BOLT_proe.prt", "NUT_proe.prt", "ROD_proe.prt"})
        EXPECT_EQ(parts.count(leaf), 1u) << leaf;
    EXPECT_EQ(count_of(tree, "<li class=\"instance\""), instances);
    EXPECT_EQ(count_of(tree, "<a class=\"locate\""), instances);

    std::string figure = element(dom, "<figure class=\"assembly\"");
    size_t bodies = placed_bodies(parts, "as1.prt");
    EXPECT_EQ(bodies, 18u);
    EXPECT_THAT(figure, HasSubstr("assembled: " + std::to_string(bodies) + " bodies placed"));
    std::vector<Outline> outlines = placed_outlines(figure);
    EXPECT_EQ(outlines.size(), placed_instances(parts, "as1.prt"));

    /* Each leaf part's colour, and the outlines of the places of the parts in that colour. */
    std::map<std::string, std::string> file_of_tag;
    std::regex part_item("<li class=\"part\" data-part=\"([0-9]+)\"><span class=\"label\"><span class=\"part-name\">([^<]+)<");
    for (auto found = std::sregex_iterator(tree.begin(), tree.end(), part_item); found != std::sregex_iterator(); ++found)
        file_of_tag[(*found)[1].str()] = (*found)[2].str();
    std::map<int, std::vector<const Outline*>> outlines_of_colour;
    for (const Outline& outline : outlines) {
        const json& part = parts[file_of_tag[outline.part]];
        if (!part["bodies"].empty())
            outlines_of_colour[part["bodies"][0]["color"].get<int>()].push_back(&outline);
    }
    EXPECT_EQ(outlines_of_colour.size(), 4u) << "plate green, brackets yellow, nuts red, bolts and rod blue";

    Image drawing = embedded_image(figure);
    ASSERT_EQ(drawing.width, 720u);
    ASSERT_EQ(drawing.height, 540u);
    size_t background = std::count(drawing.pixels.begin(), drawing.pixels.end(), 0xf6f8fau);
    EXPECT_LT(background, drawing.pixels.size() * 3 / 4) << "the product fills a good part of the drawing";
    for (const auto& colour : outlines_of_colour) {
        const qsim::PaletteColour* palette = nullptr;
        for (const qsim::PaletteColour& entry : qsim::palette())
            if (entry.number == colour.first)
                palette = &entry;
        ASSERT_NE(palette, nullptr);
        size_t inside = 0, outside = 0;
        for (unsigned y = 0; y < drawing.height; ++y)
            for (unsigned x = 0; x < drawing.width; ++x)
                if (shade_of_palette(drawing.pixels[y * drawing.width + x], *palette)) {
                    bool held = std::any_of(colour.second.begin(), colour.second.end(),
                                            [&](const Outline* o) { return o->holds(x + 0.5, y + 0.5); });
                    ++(held ? inside : outside);
                }
        EXPECT_GT(inside, 300u) << palette->name;
        EXPECT_LT(outside * 50, inside) << palette->name << ": drawn where no instance puts it";
    }
    EXPECT_TRUE(shows_image(whole_page(run, ""), drawing)) << "Chromium shows the drawing as it is";
}

/* Imports that fail: the page says what failed and that the host model was rolled back,
 * and the target part was not written. */
struct FailedImport {
    const char* model;
    const char* options;
    const char* what_failed;
};

class FailedImportReport : public ::testing::TestWithParam<FailedImport> {};

TEST_P(FailedImportReport, SaysWhatFailedAndThatTheModelWasRolledBack)
{
    ReportRun run(example(GetParam().model), "target.prt", GetParam().options);
    ASSERT_EQ(run.host.status, 1) << run.host.output;
    EXPECT_THAT(run.host.output, HasSubstr("the host model was rolled back to where it was before the import"));
    EXPECT_TRUE(run.part_files().empty());
    std::string html = run.html();
    std::string outcome = element(html, "<section id=\"outcome\"");
    EXPECT_THAT(outcome, HasSubstr("class=\"outcome failed\""));
    EXPECT_THAT(outcome, HasSubstr(GetParam().what_failed));
    EXPECT_THAT(outcome, HasSubstr("The host model was rolled back to where it was before the import."));
    std::string rollback = element(html, "<section id=\"rollback\"");
    EXPECT_THAT(rollback, HasSubstr("<b>The host model was rolled back</b>"));
    EXPECT_THAT(element(html, "<section id=\"tree\""), HasSubstr("The host holds no part of this import: it was rolled back."));
    EXPECT_THAT(element(html, "<table class=\"undo\""), HasSubstr("<th>after the import</th><td><span class=\"empty\">empty</span>"));
    EXPECT_EQ(count_of(html, "<svg"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, FailedImportReport,
    ::testing::Values(
        FailedImport{"refused.prt", "", "vertex 8 does not exist (the body has 4 vertices)"},
        FailedImport{"bracket.prt", "--fault es7008:1:77", "Import failed: error 3750007: Error #77 returned from es7008"}));

TEST(AssemblyReportWithFailedComponent, SaysWhichComponentsWereNotMadeAndKeepsTheImport)
{
    /* The assembly builder absorbs the failure of the second body transfer (the cover):
     * the import ends, holding the housing and the cover's empty part. */
    ReportRun run(example("gearbox.asm"), "gearbox.prt", "--fault es7008:2:77");
    ASSERT_EQ(run.host.status, 3) << run.host.output; /* imported, but not everything arrived */
    std::map<std::string, json> parts = run.part_files();
    ASSERT_EQ(parts.size(), 2u);
    ASSERT_EQ(parts.count("housing_proe.prt"), 1u);
    std::string html = run.html();
    std::string outcome = element(html, "<section id=\"outcome\"");
    EXPECT_THAT(outcome, HasSubstr("class=\"outcome partial\""));
    EXPECT_THAT(outcome, HasSubstr("error 3750007"));
    /* The losses the console names, listed on the page too. */
    std::string losses = element(outcome, "<ul class=\"losses\"");
    EXPECT_EQ(count_of(losses, "<li>"), count_of(run.host.output, "\n  instance ") + count_of(run.host.output, "\n  body ") +
                                            count_of(run.host.output, "\n  component part ") + 1);
    EXPECT_THAT(losses, HasSubstr("<li>instance bolt.prt.3 of model part bolt (assemblies.gearbox.instances[2])"));
    EXPECT_THAT(losses, HasSubstr("cover_proe.prt was not saved</li>"));
    std::string carried = element(html, "<section id=\"carried\"");
    EXPECT_THAT(carried, HasSubstr("2 of 8 model instances made in the host; <b>6 could not be made</b>"));
    EXPECT_EQ(count_of(element(carried, "<table class=\"instances\""), "<tr class=\"missing\">"), 6u);
    EXPECT_THAT(row_containing(element(carried, "<table class=\"bodies\""), "<td>COVER</td>"),
                HasSubstr("not transferred: its part was made, but the transfer failed"));
    EXPECT_EQ(count_of(html, "<svg class=\"part-drawing\""), 1u); /* the housing */
    EXPECT_EQ(count_of(html, "<svg class=\"assembly-drawing\""), 1u); /* the housing placed */
    EXPECT_EQ(count_of(html, "<svg"), 2u);
    EXPECT_THAT(element(html, "<table class=\"undo\""), HasSubstr("<th>after the import</th><td>VELMOR_import</td>"));
}

TEST(RepairReport, ListsThePassesThatRanWithTheNotesTheyLeft)
{
    ReportRun run(example("bracket.prt"), "bracket.prt", "--simplify --optimize --fault BVB_BODY_simplify_geom:1:42");
    ASSERT_EQ(run.host.status, 0) << run.host.output;
    const std::string note = "+++ Error code 42 returned from BVB_BODY_simplify_geom.";
    ASSERT_THAT(run.host.output, HasSubstr("host log:\n  " + note + "\n"));
    std::string repairs = element(run.html(), "<table class=\"repairs\"");
    std::string simplification = row_containing(repairs, "<td>Simplification</td>");
    EXPECT_THAT(simplification, HasSubstr("<tr class=\"ran\">"));
    EXPECT_THAT(simplification, HasSubstr("<code>BVB_BODY_simplify_geom</code> &times;1"));
    EXPECT_THAT(simplification, HasSubstr("<div class=\"mono note\">" + note + "</div>"));
    EXPECT_THAT(row_containing(repairs, "<td>Optimisation</td>"), HasSubstr("<code>BM_TOPOL_delete_redundant</code> &times;1"));
    EXPECT_THAT(row_containing(repairs, "<td>Optimisation</td>"), HasSubstr("<td>none</td>"));
    EXPECT_THAT(row_containing(repairs, "<td>Geometry healing</td>"), HasSubstr("<td>did not run</td>"));
}

/* A model with names that are markup, a name too long for the host, colours near and far
 * from the palette, two faces of different colours, layers beyond the host's range and a
 * wire body. */
const char* const awkward_model = R"({
  "format": "velmor-model", "version": 1, "units": "mm",
  "parts": {"odd": {"bodies": [
    {"box": {"min": [0, 0, 0], "max": [40, 20, 10]}, "name": "<i id=\"injected\">&\"'</i>", "layer": 300,
     "face_attributes": [
       {"face": 1, "name": "A_FACE_NAME_LONGER_THAN_THIRTY_CHARACTERS", "colour": [255, 0, 0]},
       {"face": 2, "colour": [0.9, 0.1, 0.1], "layer": 7},
       {"face": 3, "colour": [0.2, 0.3, 0.8]}]},
    {"type": "wire", "vertices": [[0, 0, 0], [10, 0, 0]], "edges": [[0, 1]], "name": "WIRE"}
  ]}},
  "top": ["odd"]
})";

TEST(ModelReport, ShowsNamesColoursLayersAndSkippedBodiesEscaped)
{
    SKIP_WITHOUT_CHROMIUM();
    std::string folder = make_scratch_dir("report-model");
    std::string model = folder + "/odd.prt";
    write_file(model, awkward_model);
    ReportRun run(model, "odd_part.prt", "--layers original");
    std::filesystem::remove_all(folder);
    ASSERT_EQ(run.host.status, 3) << run.host.output; /* the wire body gets no host body */
    EXPECT_THAT(run.host.output, HasSubstr("\n  body WIRE (parts.odd.bodies[1]): skipped"));
    std::map<std::string, json> parts = run.part_files();
    ASSERT_EQ(parts.count("odd_part.prt"), 1u);
    const json& body = parts["odd_part.prt"]["bodies"][0];
    std::string dom = dump_dom(run.scratch, run.page);
    ASSERT_THAT(dom, HasSubstr("</html>"));

    /* The name is text on the page, not markup. */
    EXPECT_EQ(count_of(dom, "<i id=\"injected\">"), 0u);
    EXPECT_THAT(dom, HasSubstr("&lt;i id=\"injected\"&gt;&amp;\"'&lt;/i&gt;"));

    std::string carried = element(dom, "<section id=\"carried\"");
    std::string names = element(carried, "<table class=\"names\"");
    std::string host_face_name = body["faces"][1]["name"].get<std::string>();
    EXPECT_EQ(host_face_name.size(), 30u);
    EXPECT_THAT(row_containing(names, "<td>" + host_face_name + "</td>"), HasSubstr("shortened to 30 characters (from 41)"));

    std::string colours = element(carried, "<table class=\"colours\"");
    EXPECT_EQ(body["faces"][1]["color"].get<int>(), 0);
    EXPECT_THAT(row_containing(colours, "<td>face 1</td>"), HasSubstr("no close palette colour"));
    int chosen = body["faces"][2]["color"].get<int>();
    const qsim::PaletteColour* palette = nullptr;
    for (const qsim::PaletteColour& colour : qsim::palette())
        if (colour.number == chosen)
            palette = &colour;
    ASSERT_NE(palette, nullptr);
    char distance[32];
    std::snprintf(distance, sizeof distance, "%.6g",
                  std::sqrt((0.9 - palette->r) * (0.9 - palette->r) + (0.1 - palette->g) * (0.1 - palette->g) +
                            (0.1 - palette->b) * (0.1 - palette->b)));
    std::string face_2 = row_containing(colours, "<td>face 2</td>");
    EXPECT_THAT(face_2, HasSubstr(std::to_string(chosen) + " " + palette->name));
    EXPECT_THAT(face_2, HasSubstr("<td class=\"number\">" + std::string(distance) + "</td>"));

    EXPECT_EQ(body["layer"].get<int>(), 256);
    std::string layers = element(carried, "<table class=\"layers\"");
    EXPECT_THAT(layers, HasSubstr("<td class=\"number\">300</td><td class=\"number\">256</td><td class=\"number\">256</td>"
                                  "<td>mapped and moved; 1 face or edge layer of the model not used</td>"));

    /* Faces 2 and 3 have colours of their own; the body takes the last of them. */
    EXPECT_NE(body["faces"][2]["color"], body["color"]);
    expect_faces_filled_as_saved(element(dom, "<figure class=\"part\""), body, "odd_part.prt");

    EXPECT_EQ(parts["odd_part.prt"]["bodies"].size(), 1u);
    EXPECT_THAT(row_containing(element(carried, "<table class=\"bodies\""), "<td>WIRE</td>"), HasSubstr("skipped"));
}

/* Two component parts that draw the same (the same box, the same colours) share one image:
 * the second drawing uses the first's, and a third part that differs has its own. */
TEST(SameDrawingReport, PartsThatDrawTheSameShareOneImage)
{
    std::string folder = make_scratch_dir("report-same");
    std::string model = folder + "/same.asm";
    write_file(model, R"({"format": "velmor-model", "version": 1, "units": "mm",
      "parts": {"a": {"bodies": [{"box": {"min": [0, 0, 0], "max": [10, 10, 10]}}]},
                "b": {"bodies": [{"box": {"min": [0, 0, 0], "max": [10, 10, 10]}}]},
                "c": {"bodies": [{"box": {"min": [0, 0, 0], "max": [10, 20, 10]}}]}},
      "assemblies": {"top": {"instances": [
        {"ref": "a", "transform": {"translate": [0, 0, 0]}},
        {"ref": "b", "transform": {"translate": [20, 0, 0]}},
        {"ref": "c", "transform": {"translate": [40, 0, 0]}}]}},
      "top": ["top"]})");
    ReportRun run(model, "same.prt", "");
    std::filesystem::remove_all(folder);
    ASSERT_EQ(run.host.status, 0) << run.host.output;
    std::string drawings = element(run.html(), "<div class=\"drawings\"");
    EXPECT_EQ(count_of(drawings, "<svg class=\"part-drawing\""), 3u);
    EXPECT_EQ(count_of(drawings, "<image "), 2u) << "a and b share one, c has its own";
    const std::string use_of = "<use href=\"#";
    size_t use = drawings.find(use_of);
    ASSERT_NE(use, std::string::npos);
    size_t start = use + use_of.size();
    std::string id = drawings.substr(start, drawings.find('"', start) - start);
    EXPECT_THAT(drawings.substr(0, use), HasSubstr("<image id=\"" + id + "\""));
}

} // namespace
