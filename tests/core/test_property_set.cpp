/*
 * Checks PropertySet lookups, kinds, copies, error text and query tracking, then the object
 * factory's registration callback and its listing of names by type. The factory tests set a
 * callback with set_registration_callback and call instance(), which runs it once. Each factory
 * test ends by setting an empty callback, which resets the factory for the next test. Named reads
 * "name" with a default of "none" and echoes it from to_string, so tests can see what reached a
 * constructor.
 */
#include <gtest/gtest.h>

#include "core/object_factory.h"
#include "core/property_set.h"

namespace lumora {
namespace {

class Named : public Object {
public:
    explicit Named(const PropertySet& properties)
        : name_(properties.get_property<std::string>("name", "none")) {}
    std::string to_string() const override { return "Named(" + name_ + ")"; }

private:
    std::string name_;
};

// Without a default, a missing name throws with the name quoted. With a default, the default is
// returned but not stored, so has_property stays false.
TEST(PropertySet, MissingNameThrowsAndDefaultsDoNotInsert) {
    PropertySet set;
    EXPECT_FALSE(set.has_property("sample_count"));
    try {
        set.get_property<int>("sample_count");
        FAIL();
    } catch (const PropertyDoesNotExistException& e) {
        EXPECT_STREQ(e.what(), "Property with name 'sample_count' does not exist");
    }
    EXPECT_EQ(set.get_property<int>("sample_count", 7), 7);
    EXPECT_FALSE(set.has_property("sample_count"));
}

// The int added first fixes the kind: reading or writing it as float throws, another int replaces
// the value, and set_property never creates a key.
TEST(PropertySet, ValuesAreReadOnlyUnderTheirOwnKind) {
    PropertySet set;
    set.add_property("sample_count", 4);
    EXPECT_THROW(set.get_property<float>("sample_count"), PropertyWithWrongValueTypeRequested);
    EXPECT_THROW(set.set_property("sample_count", 1.5f), PropertyWithWrongValueTypeRequested);
    set.set_property("sample_count", 8);
    EXPECT_EQ(set.get_property<int>("sample_count"), 8);
    EXPECT_THROW(set.set_property("missing", 1), PropertyDoesNotExistException);
}

// Each case adds a second value under x beside the stored float 4. The message must print the
// rejected value in its type's own format, such as true, (1, 0.5, 0) or an Object's to_string, and
// the float must survive.
TEST(PropertySet, DuplicateMessagePrintsTheValueBeingAdded) {
    struct Case {
        std::function<void(PropertySet&)> add;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {[](PropertySet& s) { s.add_property("x", 8); }, "'8'"},
        {[](PropertySet& s) { s.add_property("x", true); }, "'true'"},
        {[](PropertySet& s) { s.add_property("x", std::string("text")); }, "'text'"},
        {[](PropertySet& s) { s.add_property("x", Color3f(1.f, 0.5f, 0.f)); }, "'(1, 0.5, 0)'"},
        {[](PropertySet& s) { s.add_property("x", Transform44f()); }, "'(1)'"},
        {[](PropertySet& s) { s.add_property("x", Point2f(0.25f, 2.f)); }, "'(0.25, 2)'"},
        {[](PropertySet& s) {
             // add_property returns the set, so the temporary can go straight to the Named
             // constructor.
             s.add_property("x", std::make_shared<Named>(PropertySet().add_property("name", std::string("a"))));
         },
         "'Named(a)'"},
    };
    for (const auto& c : cases) {
        PropertySet set;
        set.add_property("x", 4.f);
        try {
            c.add(set);
            FAIL() << c.expected;
        } catch (const PropertyDoesAlreadyExistException& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Property with name 'x' does already exist and its value is " + c.expected);
        }
        EXPECT_EQ(set.get_property<float>("x"), 4.f);
    }
}

// An empty class name still yields the full message, with empty quotes.
TEST(PropertySet, BracesInNamesAreNotPlaceholders) {
    EXPECT_STREQ(PropertyDoesNotExistException("{}{0}").what(),
                 "Property with name '{}{0}' does not exist");
    EXPECT_STREQ(ObjectFactoryClassDoesNotExist("").what(), "Class with name '' is not registered");
}

// Values are copied, so n changes only in the copy. An object property holds a shared_ptr, so both
// sets reach the same Named.
TEST(PropertySet, CopiesAreIndependentButShareObjects) {
    auto object = std::make_shared<Named>(PropertySet());
    PropertySet set;
    set.add_property("n", 1).add_property("obj", object);
    PropertySet copy = set;
    copy.set_property("n", 2);
    EXPECT_EQ(set.get_property<int>("n"), 1);
    EXPECT_EQ(copy.get_property<std::shared_ptr<Object>>("obj").get(),
              set.get_property<std::shared_ptr<Object>>("obj").get());
}

// A constructor reads its own copy of the set; what it never asked for is reported
// through the set it was copied from.
TEST(PropertySet, NotesTheNamesAskedForThroughAnyCopy) {
    PropertySet properties;
    properties.add_property("radius", 1.0f).add_property("reflectence", 0.5f).add_property("used", 2);
    EXPECT_TRUE(properties.unqueried_names().empty()) << "nothing is noted before note_queries";
    properties.has_property("used");  // asked before noting began: does not count
    // From here, reads through properties or any copy record names: radius, used with its default,
    // and the failed reads of missing and absent. That leaves only reflectence unasked, and names
    // never stored are not listed.
    properties.note_queries();
    const PropertySet copy = properties;
    EXPECT_EQ(copy.get_property<float>("radius"), 1.0f);
    EXPECT_FALSE(copy.has_property("missing"));
    EXPECT_EQ(copy.get_property<int>("used", 7), 2);
    EXPECT_THROW(copy.get_property<int>("absent"), PropertyDoesNotExistException);
    EXPECT_EQ(properties.unqueried_names(), std::vector<std::string>{"reflectence"});
    // A wrong-kind read still asked for the name.
    EXPECT_THROW(copy.get_property<int>("reflectence"), PropertyWithWrongValueTypeRequested);
    EXPECT_TRUE(properties.unqueried_names().empty());
}

// The callback runs on the first instance() after it is set, not again on later calls. Setting it
// anew lets the second run register named without the duplicate exception.
TEST(ObjectFactory, CallbackRunsOnceAndReRegistersAfterReset) {
    int runs = 0;
    auto callback = [&runs] {
        ++runs;
        ObjectFactoryType::instance().register_class<Named>("named");
    };
    ObjectFactoryType::set_registration_callback(callback);
    ObjectFactoryType::instance();
    auto object = ObjectFactoryType::instance().create_instance(
        "named", PropertySet().add_property("name", std::string("b")));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(object->to_string(), "Named(b)");
    EXPECT_THROW(ObjectFactoryType::instance().create_instance("nameless", PropertySet()),
                 ObjectFactoryClassDoesNotExist);
    EXPECT_THROW(ObjectFactoryType::instance().register_class<Named>("named"),
                 ObjectFactoryClassAlreadyRegisteredException);

    ObjectFactoryType::set_registration_callback(callback);
    ObjectFactoryType::instance();
    EXPECT_EQ(runs, 2);
    // Leaves a callback that captures nothing, so no later instance() runs one holding a reference
    // to this test's runs.
    ObjectFactoryType::set_registration_callback([] {});
}

// Replacing the callback never runs the one still pending: its registrations would
// be lost at once, and a throwing one would keep the new callback out.
TEST(ObjectFactory, ReplacingAPendingCallbackDropsItUnrun) {
    int pending_runs = 0;
    // Setting and consuming an empty callback first makes the throwing one the only pending
    // callback.
    ObjectFactoryType::set_registration_callback([] {});
    ObjectFactoryType::instance();
    ObjectFactoryType::set_registration_callback([&pending_runs] {
        ++pending_runs;
        throw std::runtime_error("pending callback ran");
    });
    EXPECT_NO_THROW(ObjectFactoryType::set_registration_callback(
        [] { ObjectFactoryType::instance().register_class<Named>("named"); }));
    EXPECT_EQ(pending_runs, 0);
    EXPECT_TRUE(ObjectFactoryType::instance().is_registered("named"));
    ObjectFactoryType::set_registration_callback([] {});
}

class OtherKind : public Object {
public:
    explicit OtherKind(const PropertySet&) {}
    std::string to_string() const override { return "OtherKind"; }
};

class DerivedNamed : public Named {
public:
    explicit DerivedNamed(const PropertySet& properties) : Named(properties) {}
};

// registered_names<T> returns the names whose class is T or derives from it, sorted by name rather
// than by registration order; Object matches all three.
TEST(ObjectFactory, ListsTheNamesRegisteredForAKindOfObject) {
    ObjectFactoryType::set_registration_callback([] {
        auto& factory = ObjectFactoryType::instance();
        factory.register_class<Named>("named");
        factory.register_class<OtherKind>("other");
        factory.register_class<DerivedNamed>("derived");
    });
    const auto& factory = ObjectFactoryType::instance();
    EXPECT_EQ(factory.registered_names<Named>(), (std::vector<std::string>{"derived", "named"}));
    EXPECT_EQ(factory.registered_names<OtherKind>(), (std::vector<std::string>{"other"}));
    EXPECT_EQ(factory.registered_names<Object>(), (std::vector<std::string>{"derived", "named", "other"}));
    // Given a kind and candidates, the message adds them joined by commas, or none for an empty
    // list.
    EXPECT_STREQ(ObjectFactoryClassDoesNotExist("nmed", "named", factory.registered_names<Named>()).what(),
                 "Class with name 'nmed' is not registered; registered named types: derived, named");
    EXPECT_STREQ(ObjectFactoryClassDoesNotExist("x", "other", {}).what(),
                 "Class with name 'x' is not registered; registered other types: none");
    ObjectFactoryType::set_registration_callback([] {});
}

// Named does not override add_child, so the base Object version runs and throws
// std::runtime_error.
TEST(Object, DefaultsRefuseChildrenAndDescribeThemselves) {
    Named object(PropertySet{});
    Object& base = object;
    try {
        base.add_child(nullptr);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "This object type does not support children.");
    }
}

}  // namespace
}  // namespace lumora
