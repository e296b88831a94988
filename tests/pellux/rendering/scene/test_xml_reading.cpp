/*
 * Tests the XML layer of the scene reader: read_all_properties turns the typed child elements of
 * one element into a PropertySet, and read_transform<3> folds transform step elements into one 4x4
 * matrix. Each test parses a literal document and hands its root element to one of the two
 * readers. Failures are checked by the exact text of the thrown exception, and warnings by the
 * lines a LogCapture collects while the reader runs. The cases fix how numbers are read:
 * comma-separated lists, finite-value checks, the 32-bit integer range and text left over after a
 * number. They also cover the list helpers tokenize and convert_to_float_vector.
 */
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/exception.h"
#include "pellux/rendering/scene/number_list.h"
#include "pellux/rendering/scene/read_all_properties.h"
#include "pellux/rendering/scene/read_transform.h"
#include "support/log_capture.h"

namespace lumora {
namespace {

// A parse failure is recorded as a test failure rather than thrown, so the reader under test still
// runs on whatever the document holds.
pugi::xml_document parse(const char* text) {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(text));
    return doc;
}

// The returned PropertySet outlives the document it was read from, which is destroyed when this
// call returns.
PropertySet properties_of(const char* text) {
    const auto doc = parse(text);
    return read_all_properties(doc.first_child());
}

// Reads the root element's steps as a three-dimensional transform.
Transform44f transform_of(const char* text) {
    const auto doc = parse(text);
    return read_transform<3>(doc.first_child());
}

TEST(XmlProperties, ElementsBecomeTypedValues) {
    const PropertySet p = properties_of(R"(<e>
        <float name="f" value="0.25"/> <float name="f0"/>
        <integer name="i" value="-3"/> <integer name="hex" value="0x1F"/> <integer name="none"/>
        <boolean name="yes" value="yes"/> <boolean name="True" value="True"/> <boolean name="no" value="no"/>
        <string name="s" value="a b"/>
        <point name="p2" value="1,2"/> <point name="p3" value="1, 2, 3"/>
        <vector name="v" value="1,2,3"/>
        <rgb name="grey" value="0.5"/> <rgb name="c" value="1,0,0,7"/>
        <film name="ignored"/>
    </e>)");
    EXPECT_EQ(p.get_property<float>("f"), 0.25f);
    // A float or integer element with no value attribute reads as 0; an empty or blank value
    // attribute is refused instead, as a later test shows.
    EXPECT_EQ(p.get_property<float>("f0"), 0.f);
    EXPECT_EQ(p.get_property<int>("i"), -3);
    // Integers accept a 0x prefix: 0x1F is 1*16 + 15 = 31.
    EXPECT_EQ(p.get_property<int>("hex"), 31);
    EXPECT_EQ(p.get_property<int>("none"), 0);
    // Booleans accept yes and True as true, and no reads false.
    EXPECT_TRUE(p.get_property<bool>("yes"));
    EXPECT_TRUE(p.get_property<bool>("True"));
    EXPECT_FALSE(p.get_property<bool>("no"));
    EXPECT_EQ(p.get_property<std::string>("s"), "a b");
    // A point with two numbers is read as a Point2f and one with three as a Point3f; spaces after
    // commas are allowed.
    EXPECT_EQ(p.get_property<Point2f>("p2"), Point2f(1, 2));
    EXPECT_EQ(p.get_property<Point3f>("p3"), Point3f(1, 2, 3));
    // Reading the three-number vector as a Vector2f yields its first two numbers.
    EXPECT_EQ(p.get_property<Vector2f>("v"), Vector2f(1, 2));
    // A single rgb number fills all three channels, and numbers past the third are dropped:
    // 1,0,0,7 gives (1, 0, 0).
    EXPECT_EQ(p.get_property<Color3f>("grey"), Color3f(0.5f, 0.5f, 0.5f));
    EXPECT_EQ(p.get_property<Color3f>("c"), Color3f(1, 0, 0));
    // Elements of other names, such as film, add no property.
    EXPECT_FALSE(p.has_property("ignored"));
}

TEST(XmlProperties, GroupOrderDecidesWhichDuplicateFails) {
    try {
        properties_of(R"(<e><float name="n" value="2.5"/><integer name="n" value="1"/></e>)");
        FAIL();
    } catch (const PropertyDoesAlreadyExistException& e) {
        // The message names the value already stored, 2.5 from the float element, so the integer
        // element is the duplicate that is refused.
        EXPECT_STREQ(e.what(), "Property with name 'n' does already exist and its value is '2.5'");
    }
}

TEST(XmlProperties, BadNumberListsAreClearErrors) {
    struct Case {
        const char* xml;
        const char* message;
    };
    // Spaces do not separate numbers: "1 2 3" is one piece read as 1, so the point has a single
    // component and breaks the 2-or-3 rule. An absent value attribute fails like a piece that is
    // not a number. rgb takes 1 or at least 3 numbers, and vector takes at least 2.
    const Case cases[] = {
        // The number reader's "stof" comes first; the element, property and value follow.
        {R"(<e><rgb name="c" value="1,,2"/></e>)",
         R"(stof: <rgb name="c" value="1,,2">: a comma-separated piece is not a number)"},
        {R"(<e><rgb name="c" value="0.5, 1e39, 0"/></e>)",
         R"(stof: <rgb name="c" value="0.5, 1e39, 0">: a number is outside the float range)"},
        {R"(<e><point name="p" value="1 2 3"/></e>)", "Point should have 2 or 3 components"},
        {R"(<e><point name="p"/></e>)", R"(stof: <point name="p">: a comma-separated piece is not a number)"},
        {R"(<e><vector name="v" value="1"/></e>)",
         "<vector name=\"v\">: attribute \"value\": expected at least 2 comma-separated numbers but found 1 in \"1\""},
        {R"(<e><rgb name="c" value="1,2"/></e>)",
         "<rgb name=\"c\">: attribute \"value\": expected 1 or at least 3 comma-separated numbers but found 2 in \"1,2\""},
    };
    // Any std::exception is accepted, so each case checks the message text rather than the
    // exception type; a case that throws nothing is reported with its XML.
    for (const Case& c : cases) {
        try {
            properties_of(c.xml);
            ADD_FAILURE() << c.xml;
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.message) << c.xml;
        }
    }
}

// NaN passes every range check and infinity renders as NaN or black, so both are
// refused where they are read, naming the element, the property and the value.
TEST(XmlProperties, NumbersWithoutMeaningAreRefusedByName) {
    struct Case {
        const char* xml;
        const char* message;
    };
    // A lone float of 1e39 exceeds the float maximum of about 3.4e38 and is reported as not
    // finite, while the same number inside an rgb list fails as outside the float range. Integers
    // must fit 32 bits, so 2147483648 is refused. ".5" has no leading digit and is not an integer,
    // while "1.5" reads as 1 with a warning in a later test.
    const Case cases[] = {
        {R"(<bsdf type="diffuse"><rgb name="reflectance" value="nan, 0.5, 0.5"/></bsdf>)",
         R"(<bsdf type="diffuse">: property "reflectance": value "nan, 0.5, 0.5" is not a finite number)"},
        {R"(<emitter type="area"><rgb name="radiance" value="inf"/></emitter>)",
         R"(<emitter type="area">: property "radiance": value "inf" is not a finite number)"},
        {R"(<sensor><float name="fov" value="nan"/></sensor>)",
         R"(<sensor>: property "fov": value "nan" is not a finite number)"},
        {R"(<shape type="sphere"><float name="radius" value="1e39"/></shape>)",
         R"(<shape type="sphere">: property "radius": value "1e39" is not a finite number)"},
        {R"(<bsdf type="x" id="b"><float name="exponent" value="-inf"/></bsdf>)",
         R"(<bsdf type="x" id="b">: property "exponent": value "-inf" is not a finite number)"},
        {R"(<e><point name="p" value="0, nan, 1"/></e>)", R"(<e>: property "p": value "0, nan, 1" is not a finite number)"},
        {R"(<e><vector name="v" value="infinity, 1"/></e>)",
         R"(<e>: property "v": value "infinity, 1" is not a finite number)"},
        // Text without a number would read as 0 (a sample count of "abc" renders black).
        {R"(<sampler type="independent"><integer name="sample_count" value="abc"/></sampler>)",
         R"(<sampler type="independent">: property "sample_count": value "abc" is not an integer)"},
        {R"(<e><integer name="i" value=""/></e>)", R"(<e>: property "i": value "" is not an integer)"},
        {R"(<e><integer name="i" value=" -x"/></e>)", R"(<e>: property "i": value " -x" is not an integer)"},
        {R"(<e><integer name="i" value=".5"/></e>)", R"(<e>: property "i": value ".5" is not an integer)"},
        {R"(<sensor><float name="fov" value="abc"/></sensor>)", R"(<sensor>: property "fov": value "abc" is not a number)"},
        {R"(<e><float name="f" value=" "/></e>)", R"(<e>: property "f": value " " is not a number)"},
        {R"(<film><integer name="width" value="2147483648"/></film>)",
         R"(<film>: property "width": value "2147483648" is outside the integer range [-2147483648, 2147483647])"},
        {R"(<film><integer name="height" value="-99999999999999999999"/></film>)",
         R"(<film>: property "height": value "-99999999999999999999" is outside the integer range [-2147483648, 2147483647])"},
    };
    // Catching the library's Exception requires every refusal here to be of that type; any other
    // exception escapes and fails the test.
    for (const Case& c : cases) {
        try {
            properties_of(c.xml);
            ADD_FAILURE() << c.xml;
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), c.message) << c.xml;
        }
    }
    // Large finite numbers and the integer limits themselves are values.
    const PropertySet p = properties_of(R"(<e><rgb name="radiance" value="1e38"/><integer name="i" value="2147483647"/>)"
                                        R"(<integer name="j" value="-2147483648"/></e>)");
    // 1e38 is below the float maximum, so it is kept in every channel.
    EXPECT_EQ(p.get_property<Color3f>("radiance"), Color3f(1e38f, 1e38f, 1e38f));
    EXPECT_EQ(p.get_property<int>("i"), 2147483647);
    // Written as -2147483647 - 1 because the literal 2147483648 does not fit an int before it is
    // negated.
    EXPECT_EQ(p.get_property<int>("j"), -2147483647 - 1);
    // An unbounded occlusion distance is a value; only there.
    const auto ao_length = [](const std::string& value) {
        const std::string xml =
            R"(<integrator type="ambient_occlusion"><float name="length" value=")" + value + R"("/></integrator>)";
        return properties_of(xml.c_str());
    };
    // Positive infinity is kept as the length of an ambient_occlusion integrator, while negative
    // infinity and NaN are still refused for the same property.
    EXPECT_EQ(ao_length("inf").get_property<float>("length"), std::numeric_limits<float>::infinity());
    EXPECT_THROW(ao_length("-inf"), Exception);
    EXPECT_THROW(ao_length("nan"), Exception);
}

// The scene format reads a number followed by more text as that number; the value stays,
// and the user hears of the text that was ignored.
TEST(XmlProperties, TextAfterANumberIsIgnoredWithAWarning) {
    struct Case {
        const char* xml;
        std::function<bool(const PropertySet&)> value;
        std::vector<std::string> warnings;  // each the start of a logged line; none when empty
    };
    // Every expected warning starts with the element, then the property, then the quoted value,
    // like the refusals above.
    const std::string head = R"(<e>: property "p": value )";
    // Only the leading number of each comma piece is kept. "0.5x, 1 2, 0.25" keeps 0.5, 1 and 0.25
    // and warns once for each of the two pieces with leftover text. An integer "1.5" keeps 1 and
    // reports ".5", and the exponent of "2.5e1m" belongs to the number, giving 25.
    const Case cases[] = {
        {R"(<e><rgb name="p" value="1 2 3"/></e>)",
         [](const PropertySet& p) { return p.get_property<Color3f>("p") == Color3f(1, 1, 1); },
         {head + R"("1 2 3" is read as its number 1: the text " 2 3" after it is ignored (the numbers of a list are separated by commas))"}},
        {R"(<e><rgb name="p" value="0.5x, 1 2, 0.25"/></e>)",
         [](const PropertySet& p) { return p.get_property<Color3f>("p") == Color3f(0.5f, 1, 0.25f); },
         {head + R"("0.5x, 1 2, 0.25" is read as its number 0.5: the text "x" after it is ignored)",
          head + R"("0.5x, 1 2, 0.25" is read as its number 1: the text " 2" after it is ignored)"}},
        {R"(<e><point name="p" value="1, 2 3"/></e>)",
         [](const PropertySet& p) { return p.get_property<Point2f>("p") == Point2f(1, 2); },
         {head + R"("1, 2 3" is read as its number 2: the text " 3" after it is ignored)"}},
        {R"(<e><integer name="p" value="12abc"/></e>)", [](const PropertySet& p) { return p.get_property<int>("p") == 12; },
         {head + R"("12abc" is read as its number 12: the text "abc" after it is ignored)"}},
        {R"(<e><integer name="p" value=" -4 5"/></e>)", [](const PropertySet& p) { return p.get_property<int>("p") == -4; },
         {head + R"(" -4 5" is read as its number -4: the text " 5" after it is ignored)"}},
        {R"(<e><integer name="p" value="1.5"/></e>)", [](const PropertySet& p) { return p.get_property<int>("p") == 1; },
         {head + R"("1.5" is read as its number 1: the text ".5" after it is ignored)"}},
        {R"(<e><float name="p" value="2.5e1m"/></e>)", [](const PropertySet& p) { return p.get_property<float>("p") == 25.f; },
         {head + R"("2.5e1m" is read as its number 2.5e1: the text "m" after it is ignored)"}},
        // White space around a number is no ignored text.
        {R"(<e><float name="p" value=" 3 "/></e>)", [](const PropertySet& p) { return p.get_property<float>("p") == 3.f; }, {}},
        {R"(<e><rgb name="p" value=" 1 , 0 ,0 "/></e>)",
         [](const PropertySet& p) { return p.get_property<Color3f>("p") == Color3f(1, 0, 0); }, {}},
    };
    for (const Case& c : cases) {
        // The capture is made for each case, so a case sees only its own warnings.
        test::LogCapture log;
        const PropertySet p = properties_of(c.xml);
        EXPECT_TRUE(c.value(p)) << c.xml;
        const std::string text = log.text();
        for (const std::string& warning : c.warnings) {
            // Prefixing a newline on both sides makes a warning match only at the start of a
            // logged line, the first line included.
            EXPECT_NE(("\n" + text).find("\n" + warning), std::string::npos) << c.xml << "\n" << text;
        }
        // Each logged warning ends in one newline, so counting newlines counts warnings, and a
        // case with no expected warnings must log no line.
        EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), c.warnings.size())
            << c.xml << "\n" << text;
    }
}

TEST(XmlProperties, TokenizeKeepsOrDropsEmptyPieces) {
    // With the last argument false, the empty piece between adjacent separators is dropped; with
    // true it is kept, so an empty input gives one empty piece.
    EXPECT_EQ(tokenize("a,,b", ",", false), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(tokenize("a,,b", ",", true), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(tokenize("", ",", false).empty());
    EXPECT_EQ(tokenize("", ",", true), (std::vector<std::string>{""}));
    // A space is no separator, and conversion reads only the leading number of a piece, so "1 2 3"
    // gives just 1.
    EXPECT_EQ(convert_to_float_vector("1 2 3"), (std::vector<float>{1.f}));
}

// A later step is applied after an earlier one. Translate 1 then scale 2 moves the origin to (1,
// 0, 0) and then to (2, 0, 0). The reverse order scales the origin, which leaves it unchanged, and
// then moves it to (1, 0, 0).
TEST(XmlTransform, StepsApplyInDocumentOrder) {
    const Point3f origin(0, 0, 0);
    EXPECT_TRUE((transform_of(R"(<t><translate x="1"/><scale x="2" y="2" z="2"/></t>)") * origin)
                    .isApprox(Point3f(2, 0, 0)));
    EXPECT_TRUE((transform_of(R"(<t><scale x="2" y="2" z="2"/><translate x="1"/></t>)") * origin)
                    .isApprox(Point3f(1, 0, 0)));
    const Transform44f scale_x = transform_of(R"(<t><scale x="2"/></t>)");
    EXPECT_EQ(Eigen::Vector4f(scale_x.matrix.diagonal()), Eigen::Vector4f(2, 0, 1, 1));
    // The axis (0, 0, 2) is not of unit length, yet a 90 degree turn still sends (1, 0, 0) to (0,
    // 1, 0), so only the axis direction counts and the angle is in degrees.
    const Point3f rotated = transform_of(R"(<t><rotate z="2" angle="90"/></t>)") * Point3f(1, 0, 0);
    EXPECT_NEAR(rotated.x(), 0.f, 1e-6f);
    EXPECT_NEAR(rotated.y(), 1.f, 1e-6f);
    // A step element of an unknown name is passed over, leaving the identity.
    EXPECT_TRUE(transform_of("<t><unknown x='3'/></t>").matrix.isIdentity());
}

TEST(XmlTransform, MatrixReplacesEarlierSteps) {
    // The sixteen numbers are read row by row, so the 5 closing the first row is the x
    // translation.
    const char* matrix = R"(<matrix value="1 0 0 5, 0 1 0 0, 0 0 1 0, 0 0 0 1"/>)";
    const Point3f origin(0, 0, 0);
    // The matrix replaces the earlier translate rather than composing with it, giving x = 5; a
    // translate after the matrix adds to it, giving 5 + 1 = 6.
    EXPECT_TRUE((transform_of((std::string("<t><translate x='1'/>") + matrix + "</t>").c_str()) * origin)
                    .isApprox(Point3f(5, 0, 0)));
    EXPECT_TRUE((transform_of((std::string("<t>") + matrix + "<translate x='1'/></t>").c_str()) * origin)
                    .isApprox(Point3f(6, 0, 0)));
}

// Text after a number in a step is ignored, as in a property, with a warning.
TEST(XmlTransform, TextAfterANumberIsIgnoredWithAWarning) {
    test::LogCapture log;
    const Transform44f t = transform_of("<t><translate x='1 2 3'/><lookat origin='0, 0, 0' target='0, 0, 1m' up='0, 1, 0'/></t>");
    // Both steps must still build a finite matrix from the numbers they keep: x = 1, and (0, 0, 1)
    // as the target.
    EXPECT_TRUE(t.matrix.allFinite());
    const std::string text = log.text();
    EXPECT_NE(text.find(R"(<translate>: attribute "x": value "1 2 3" is read as its number 1: the text " 2 3" after it is ignored)"),
              std::string::npos) << text;
    EXPECT_NE(text.find(R"(<lookat>: attribute "target": value "0, 0, 1m" is read as its number 1: the text "m" after it is ignored)"),
              std::string::npos) << text;
}

TEST(XmlTransform, BadStepsAreClearErrors) {
    struct Case {
        const char* xml;
        const char* message;
    };
    // Matrix numbers may be separated by spaces, so 15 numbers fail on the count and a trailing x
    // fails to parse. An up vector parallel to the view direction (0, 0, 1) is refused. A missing
    // origin attribute fails with the bare message "stof".
    const Case cases[] = {
        {"<t><matrix value='1 2 3 4 5 6 7 8 9 10 11 12 13 14 15'/></t>", "matrix: expected 16 values"},
        {"<t><matrix value='1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 x'/></t>",
         "could not parse floating point value"},
        {"<t><lookat origin='0,0,0' target='0,0,1' up='0,0,1'/></t>", "invalid up vector"},
        {"<t><lookat origin='0,0' target='0,0,1' up='0,1,0'/></t>",
         "<lookat>: attribute \"origin\": expected at least 3 comma-separated numbers but found 2 in \"0,0\""},
        {"<t><lookat target='0,0,1' up='0,1,0'/></t>", "stof"},
        // A present attribute without a number would read as 0 (a scale of "two" is singular).
        {"<t><translate x='abc'/></t>", "<translate>: attribute \"x\": value \"abc\" is not a number"},
        {"<t><scale x='2' y='2' z=''/></t>", "<scale>: attribute \"z\": value \"\" is not a number"},
        {"<t><rotate y='1' angle='ninety'/></t>", "<rotate>: attribute \"angle\": value \"ninety\" is not a number"},
    };
    // Messages come from different readers and exception types, so any std::exception is caught
    // and only its text is compared.
    for (const Case& c : cases) {
        try {
            transform_of(c.xml);
            ADD_FAILURE() << c.xml;
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.message) << c.xml;
        }
    }
}

}  // namespace
}  // namespace lumora
