#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/containers.h"
#include "plot/plot_layout.h"
#include "plot/svg_canvas.h"
#include "support/decimal_comma.h"
#include "support/protocol_lines.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

vector_ptr make_vector(const std::vector<double>& values) {
    vector_ptr v = new_vector_inf(static_cast<std::int32_t>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) v->vector[static_cast<int>(i) + 1] = values[i];
    return v;
}

// A strict reader for the XML the SVG writer may produce: one declaration, elements with
// double-quoted attributes, character data, the five predefined entities and nothing else.
// Any deviation from well-formed XML of that kind fails the test with its position.
struct xml_node {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::string text; // the character data directly inside, entities resolved
    std::vector<std::unique_ptr<xml_node>> children;
    xml_node* parent = nullptr;

    void find_all(const std::string& n, std::vector<const xml_node*>& out) const {
        if (name == n) out.push_back(this);
        for (const auto& c : children) c->find_all(n, out);
    }
};

class xml_reader {
public:
    explicit xml_reader(const std::string& doc) : s_(doc) {}

    std::unique_ptr<xml_node> read() {
        if (!take("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) return fail("declaration");
        skip_space();
        auto root = element(nullptr);
        if (!root) return nullptr;
        skip_space();
        if (pos_ != s_.size()) return fail("content after the root element");
        return root;
    }
    std::string error;

private:
    std::unique_ptr<xml_node> fail(const std::string& what) {
        if (error.empty()) error = what + " at offset " + std::to_string(pos_);
        return nullptr;
    }
    bool take(std::string_view t) {
        if (s_.compare(pos_, t.size(), t) != 0) return false;
        pos_ += t.size();
        return true;
    }
    void skip_space() {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    }
    std::string name() {
        const std::size_t start = pos_;
        while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) ||
                                    s_[pos_] == '-' || s_[pos_] == ':' || s_[pos_] == '_'))
            ++pos_;
        return s_.substr(start, pos_ - start);
    }
    // Character data up to `stop`, with entities resolved; false on a bare & or <.
    bool chars(char stop, std::string& out) {
        while (pos_ < s_.size() && s_[pos_] != stop) {
            const char c = s_[pos_];
            if (c == '<' && stop != '<') return false;
            if (c == '&') {
                static const std::pair<const char*, char> entities[] = {{"&amp;", '&'},
                                                                        {"&lt;", '<'},
                                                                        {"&gt;", '>'},
                                                                        {"&quot;", '"'},
                                                                        {"&apos;", '\''}};
                bool known = false;
                for (const auto& [e, ch] : entities)
                    if (take(e)) {
                        out += ch;
                        known = true;
                        break;
                    }
                if (!known) return false;
                continue;
            }
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
                return false;
            out += c;
            ++pos_;
        }
        return true;
    }
    std::unique_ptr<xml_node> element(xml_node* parent) {
        if (!take("<")) return fail("'<'");
        auto node = std::make_unique<xml_node>();
        node->parent = parent;
        node->name = name();
        if (node->name.empty()) return fail("element name");
        for (;;) {
            skip_space();
            if (take("/>")) return node;
            if (take(">")) break;
            const std::string attr = name();
            if (attr.empty() || !take("=\"")) return fail("attribute");
            std::string value;
            if (!chars('"', value) || !take("\"")) return fail("attribute value of " + attr);
            if (!node->attributes.emplace(attr, value).second) return fail("repeated " + attr);
        }
        for (;;) {
            if (!chars('<', node->text)) return fail("character data");
            if (take("</")) {
                if (name() != node->name || !take(">")) return fail("end tag of " + node->name);
                return node;
            }
            auto child = element(node.get());
            if (!child) return nullptr;
            node->children.push_back(std::move(child));
        }
    }

    const std::string& s_;
    std::size_t pos_ = 0;
};

std::vector<double> numbers(const std::string& text) {
    std::vector<double> out;
    std::string t = text;
    for (char& c : t)
        if (c == ',') c = ' ';
    std::istringstream in(t);
    for (double v; in >> v;) out.push_back(v);
    return out;
}

TEST(Svg, PlotIsWellFormedWithTheCurveInRed) {
    auto y = make_vector({0, 5, 40, 370, 12, 0});
    const std::string title = "fluence <E> & \"dose\" 'x' \x01 \xC3\xA4 \xFF";
    const std::string doc = plot_svg(*y, title, 0, 600, 400);

    xml_reader reader(doc);
    const auto root = reader.read();
    ASSERT_TRUE(root) << reader.error << "\n" << doc;
    EXPECT_EQ(root->name, "svg");
    EXPECT_EQ(root->attributes.at("xmlns"), "http://www.w3.org/2000/svg");
    EXPECT_EQ(root->attributes.at("width"), "600");
    EXPECT_EQ(root->attributes.at("viewBox"), "0 0 600 400");

    std::vector<const xml_node*> titles;
    root->find_all("title", titles);
    ASSERT_EQ(titles.size(), 1u);
    EXPECT_EQ(titles[0]->text,
              "fluence <E> & \"dose\" 'x' \xEF\xBF\xBD \xC3\xA4 \xEF\xBF\xBD"); // U+FFFD twice

    std::vector<const xml_node*> curves;
    root->find_all("polyline", curves);
    ASSERT_EQ(curves.size(), 1u);
    EXPECT_EQ(curves[0]->parent->attributes.at("stroke"), "#ff0000");
    EXPECT_EQ(curves[0]->attributes.at("fill"), "none");

    // Its points are the painter's pixels, through the pixel centres, rows counted from the top.
    const auto layout = *make_plot_layout(plot_area_of(0, 0, 600, 400), *y, false);
    const auto xy = numbers(curves[0]->attributes.at("points"));
    ASSERT_EQ(xy.size(), 12u);
    for (int i = 1; i <= 6; ++i) {
        EXPECT_EQ(xy[2 * (i - 1)], layout.x_of(i) + 0.5);
        EXPECT_EQ(xy[2 * (i - 1) + 1], 400 - layout.y_of((*y)[i]) - 0.5);
    }

    std::vector<const xml_node*> texts;
    root->find_all("text", texts);
    ASSERT_EQ(texts.size(), layout.y_ticks.size());
    EXPECT_EQ(texts[1]->text, "1.0e+02");
    EXPECT_EQ(texts[1]->parent->attributes.at("fill"), "#000000");
}

TEST(Svg, LogarithmicPlotAndAFrameOfNoWidth) {
    auto y = make_vector({1e3});
    const std::string doc = plot_svg(*y, "one", 1, 300, 200);
    xml_reader reader(doc);
    const auto root = reader.read();
    ASSERT_TRUE(root) << reader.error;
    std::vector<const xml_node*> paths;
    root->find_all("path", paths);
    ASSERT_EQ(paths.size(), 1u) << "the frame is a path, which shows even without width";
    EXPECT_EQ(paths[0]->attributes.at("d"), "M5.5 159.5H5.5V4.5H5.5Z");
    std::vector<const xml_node*> texts;
    root->find_all("text", texts);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0]->text, "1.00e+03");
}

TEST(Svg, XmlTextEscapesAndRepairs) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
        {"tab\tlf\ncr\r", "tab\tlf\ncr\r"},
        {std::string("nul\0x", 5), "nul\xEF\xBF\xBDx"},
        {"\x1B[1m", "\xEF\xBF\xBD[1m"},
        {"H\xC3\xB6he \xE2\x82\xAC \xF0\x9F\x98\x80", "H\xC3\xB6he \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"\xF8", "\xEF\xBF\xBD"},                                 // a code page 850 degree sign
        {"\xC3", "\xEF\xBF\xBD"},                                 // cut short
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // a surrogate
        {"\xEF\xBF\xBE", "\xEF\xBF\xBD"},                         // U+FFFE is no XML character
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // > U+10FFFF
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(xml_text(in), out) << in;
}

TEST(Svg, WritesToStreamsAndFiles) {
    auto y = make_vector({1, 2, 3});
    const std::string expected = plot_svg(*y, "t", 1, 600, 400);

    std::ostringstream out;
    EXPECT_TRUE(write_plot_svg(out, *y, "t", 1, 600, 400));
    EXPECT_EQ(out.str(), expected);

    test::temp_dir dir;
    const std::string path = dir.file("001.svg");
    dir.write("001.svg", "old contents");
    EXPECT_TRUE(write_plot_svg(path, *y, "t", 1, 600, 400));
    EXPECT_EQ(dir.read("001.svg"), expected);

    test::captured_protocol p;
    const std::string missing = dir.file("no/such/dir/002.svg");
    EXPECT_FALSE(write_plot_svg(missing, *y, "t", 1, 600, 400));
    EXPECT_EQ(p.texts(), (std::vector<std::string>{":-( plot file " + missing + " not written",
                                                   ":-(( No such file or directory"}));
}

// The desktop front end runs in the user's locale; a decimal comma must not reach the document.
TEST(Svg, SameDocumentInALocaleWithADecimalComma) {
    auto y = make_vector({0.5, 2.25, 1e-3, 7});
    const std::string expected = plot_svg(*y, "t", 1, 333, 222);
    QV_USE_DECIMAL_COMMA_LOCALE();
    const std::string doc = plot_svg(*y, "t", 1, 333, 222);
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(doc, expected);
}

} // namespace
} // namespace qv
