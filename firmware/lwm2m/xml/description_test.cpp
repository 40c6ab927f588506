#include "lwm2m/xml/description.h"

#include <string>
#include <vector>

#include "kvax/fs/file.h"
#include "kvax/os/testing.h"
#include "lwm2m/xml/xml_files.h"
#include "support/module_test.h"

namespace lwm2m::xml {
namespace {

using ::testing::ElementsAre;

class DescriptionTest : public kvax::testing::LeakCheckedTest {
 protected:
  void SetUp() override {
    LeakCheckedTest::SetUp();
    ASSERT_EQ(kvax_lwm2m_xml_init(
                  &handle, [](XmlHandle*, uint32_t, void*) {}, nullptr),
              1);
  }
  void TearDown() override {
    kvax_lwm2m_xml_deinit(handle);
    LeakCheckedTest::TearDown();
  }

  // A tank with a level to read, a label to write and a drain to execute.
  void describe_tank(ObjectDescription& tank) {
    ASSERT_EQ(kvax_lwm2m_xml_object_init(handle, &tank, 30001, "Tank", "Holds <water> & oil",
                                         "urn:oma:lwm2m:x:30001", 0x0001, 0x0201, 1, 0),
              1);
    ASSERT_EQ(kvax_lwm2m_xml_resource_add(handle, &tank, 2, "Drain", 1, 1, DescriptionType::kOther,
                                          DescriptionOperations::kE, nullptr, nullptr, nullptr),
              1);
    ASSERT_EQ(
        kvax_lwm2m_xml_resource_add(handle, &tank, 0, "Level", 1, 1, DescriptionType::kInteger,
                                    DescriptionOperations::kR, "0..100", "%", "How full it is"),
        1);
    ASSERT_EQ(
        kvax_lwm2m_xml_resource_add(handle, &tank, 1, "Labels", 0, 0, DescriptionType::kString,
                                    DescriptionOperations::kRW, "", "", ""),
        1);
  }

  static std::vector<uint16_t> ids(const ObjectDescription& description) {
    std::vector<uint16_t> out;
    for (const ResourceDescription& resource : description.resources) out.push_back(resource.id);
    return out;
  }

  static std::string read(const char* path) {
    const auto content = kvax::fs::read_file(path);
    return content ? std::string(util::as_text(content->span())) : "";
  }

  XmlHandle* handle = nullptr;
};

TEST_F(DescriptionTest, WhatIsWrittenReadsBackTheSame) {
  ObjectDescription tank;
  describe_tank(tank);
  ASSERT_EQ(kvax_lwm2m_xml_add(handle, &tank, "apps/XML/"), 1) << "the folder is made";
  EXPECT_TRUE(support::traced("Directory apps/XML created."));

  ObjectDescription back;
  ASSERT_EQ(kvax_lwm2m_xml_parse(handle, &back, "apps/XML/30001.xml"), 1);
  EXPECT_EQ(back.object_id, 30001);
  EXPECT_EQ(back.name.view(), "Tank");
  EXPECT_EQ(back.description.view(), "Holds <water> & oil");
  EXPECT_EQ(back.urn.view(), "urn:oma:lwm2m:x:30001");
  EXPECT_EQ(back.lwm2m_version.major, 1);
  EXPECT_EQ(back.lwm2m_version.minor, 0);
  EXPECT_EQ(back.object_version.major, 1);
  EXPECT_EQ(back.object_version.minor, 2);
  EXPECT_EQ(back.mandatory, 1);
  EXPECT_EQ(back.single_instance, 0);
  EXPECT_EQ(back.resource_count, 3);
  ASSERT_THAT(ids(back), ElementsAre(0, 1, 2));
  EXPECT_EQ(back.resources[0].type, DescriptionType::kInteger);
  EXPECT_EQ(back.resources[0].operations, DescriptionOperations::kR);
  EXPECT_EQ(back.resources[0].units.view(), "%");
  EXPECT_EQ(back.resources[0].range.view(), "0..100");
  EXPECT_EQ(back.resources[0].description.view(), "How full it is");
  EXPECT_EQ(back.resources[1].single_instance, 0);
  EXPECT_EQ(back.resources[1].operations, DescriptionOperations::kRW);
  EXPECT_TRUE(back.resources[1].units.empty());
  EXPECT_EQ(back.resources[2].type, DescriptionType::kOther) << "an executable has no type";
  EXPECT_EQ(back.resources[2].operations, DescriptionOperations::kE);

  const std::string file = read("apps/XML/30001.xml");
  EXPECT_TRUE(file.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n  <!--"));
  EXPECT_NE(file.find("\t\t\t<Item ID=\"1\">\r\n\t\t\t\t<Name>Labels</Name>\r\n"),
            std::string::npos);
  EXPECT_TRUE(file.ends_with("  \t</Object>\n  </LWM2M>\r\n"));
  EXPECT_EQ(kvax_lwm2m_xml_object_free(handle, &tank), 1);
}

TEST_F(DescriptionTest, PathsAndHandlesAreChecked) {
  ObjectDescription tank;
  describe_tank(tank);
  EXPECT_EQ(kvax_lwm2m_xml_add(handle, &tank, "tank.xml"), 0);
  EXPECT_TRUE(support::traced("Create xml file on EFS root folder is denied."));
  EXPECT_EQ(kvax_lwm2m_xml_add(handle, &tank, std::string(257, 'a').c_str()), 0);
  EXPECT_EQ(kvax_lwm2m_xml_add(nullptr, &tank, "XML/tank.xml"), -1);
  XmlHandle* stranger = reinterpret_cast<XmlHandle*>(&tank);
  EXPECT_EQ(kvax_lwm2m_xml_add(stranger, &tank, "XML/tank.xml"), 0) << "not a live handle";
  EXPECT_EQ(kvax_lwm2m_xml_deinit(stranger), 0);

  ASSERT_EQ(kvax_lwm2m_xml_add(handle, &tank, "XML/tank.xml"), 1) << "a file of its own name";
  ObjectDescription filled;
  describe_tank(filled);
  EXPECT_EQ(kvax_lwm2m_xml_parse(handle, &filled, "XML/tank.xml"), -1) << "a record in use";
  ObjectDescription empty;
  EXPECT_EQ(kvax_lwm2m_xml_parse(handle, &empty, "tank.xml"), 0);
  EXPECT_TRUE(support::traced("Parsing of xml file on EFS root folder is denied."));
  EXPECT_EQ(kvax_lwm2m_xml_parse(handle, &empty, "XML/none.xml"), 0);
  EXPECT_TRUE(support::traced("Error while loading XML/none.xml"));
}

std::string document(const std::string& object, const std::string& items) {
  return "<?xml version=\"1.0\"?>\r\n<!-- c -->\r\n<!DOCTYPE LWM2M [<!ENTITY x \"y\">]>\r\n"
         "<LWM2M><Object ObjectType=\"MODefinition\">" +
         object + "<Resources>" + items + "</Resources></Object></LWM2M>\r\n";
}

std::string item(const std::string& id, const std::string& body) {
  return "<Item ID=" + id + ">" + body + "</Item>";
}

TEST_F(DescriptionTest, ReadsWhatPublishedFilesHold) {
  const std::string text = document(
      "<Name>Meter</Name><ObjectID> 30002 </ObjectID><LWM2MVersion>1.1</LWM2MVersion>"
      "<MultipleInstances>Single</MultipleInstances><Mandatory>Optional</Mandatory>"
      "<Vendor attr='a &amp; b'>ignored <b/> text</Vendor>",
      item("'7'",
           "<Name><![CDATA[Flow]]></Name><Operations>X</Operations>"
           "<Type>Decimal</Type><Units/><Description>a &lt; b</Description>") +
          item("\"3\"",
               "<Name>Total</Name><Type>Unsigned Integer</Type>"
               "<MultipleInstances>Multiple</MultipleInstances>"));
  ObjectDescription meter;
  ASSERT_EQ(parse_description(text, "meter", meter), ParseError::kNone);
  EXPECT_EQ(meter.object_id, 30002);
  EXPECT_EQ(meter.single_instance, 1);
  EXPECT_EQ(meter.mandatory, 0);
  EXPECT_EQ(meter.lwm2m_version.minor, 1);
  ASSERT_THAT(ids(meter), ElementsAre(3, 7)) << "kept in order of id";
  EXPECT_EQ(meter.resources[1].operations, DescriptionOperations::kNone);
  EXPECT_EQ(meter.resources[1].type, DescriptionType::kOther);
  EXPECT_EQ(meter.resources[1].description.view(), "a < b");
  EXPECT_EQ(meter.resources[0].type, DescriptionType::kUnsignedInteger);
  EXPECT_EQ(meter.resources[0].name.view(), "Total");
  EXPECT_EQ(meter.resources[1].name.view(), "Flow") << "character data as it stands";
}

struct Malformed {
  const char* text;
  ParseError error;
  const char* log;
};

// Each is refused with its own line, then the line that names the error.
const Malformed kMalformed[] = {
    {"<LWM2M><Name>a</Units></Name></LWM2M>", ParseError::kUnexpectedTagEnd,
     "bad:1: ERROR - End tag </Units> was unexpected (</Name> was expected)"},
    {"<LWM2M></LWM2M>\nabc<LWM2M></LWM2M>", ParseError::kTextOutsideNode,
     "bad:2: An error was found (TEXT_OUTSIDE_NODE(-5)), loading aborted..."},
    {"<LWM2M><Name>never ends", ParseError::kSyntax, "bad:1: SYNTAX ERROR"},
    {"<LWM2M><Name>a<b>c</Name></LWM2M>", ParseError::kSyntax, "bad:1: PARSE ERROR"},
    {"<LWM2M><Object>\n\n</LWM2M>", ParseError::kUnexpectedTagEnd,
     "bad:3: ERROR - End tag </LWM2M> was unexpected (</Object> was expected)"},
    {"</LWM2M>", ParseError::kUnexpectedNodeEnd,
     "ERROR - End tag </LWM2M> was unexpected (no node to end)"},
    {"<LWM2M><ObjectID>1</ObjectID>", ParseError::kUnexpectedEndOfFile,
     "(UNEXPECTED_END_OF_FILE(-4))"},
    {"<LWM2M>a > b</LWM2M>", ParseError::kSyntax,
     "ERROR: Unexpected end character '>', without matching '<'!"},
    {"<!-- open", ParseError::kSyntax, "SYNTAX ERROR (<!-- not closed)"},
    {"<LWM2M><ObjectID>-3</ObjectID></LWM2M>", ParseError::kSyntax, "(<ObjectID not an object id)"},
    {"<LWM2M><Name>no id</Name></LWM2M>", ParseError::kSyntax, "(SYNTAX(-3))"},
    {"<LWM2M><ObjectID>9</ObjectID><Resources><Item ID=\"1\"></Item><Item ID=\"1\"></Item>"
     "</Resources></LWM2M>",
     ParseError::kSyntax, "(<Item ID given twice)"},
    {"<LWM2M><ObjectID>9</ObjectID><Resources><Item ID=\"x\"></Item></Resources></LWM2M>",
     ParseError::kSyntax, "(<Item ID not a resource id)"},
    {"<LWM2M x=\"1></LWM2M>", ParseError::kSyntax, "SYNTAX ERROR (attribute of <"},
};

TEST_F(DescriptionTest, RefusesMalformedDescriptionsWithTheirLogLine) {
  for (const Malformed& one : kMalformed) {
    ObjectDescription out;
    EXPECT_EQ(parse_description(one.text, "bad", out), one.error) << one.text;
    EXPECT_TRUE(support::traced(one.log)) << one.text;
  }
}

TEST_F(DescriptionTest, UpdateChangesOneResourceAndKeepsTheFileOnRefusal) {
  ObjectDescription tank;
  describe_tank(tank);
  ASSERT_EQ(kvax_lwm2m_xml_add(handle, &tank, "XML"), 1);
  const char* file = "XML/30001.xml";
  const std::string before = read(file);

  ResourceDescription alarm;
  alarm.id = 5;
  ASSERT_TRUE(alarm.name.assign("Alarm"));
  alarm.type = DescriptionType::kBoolean;
  EXPECT_EQ(kvax_lwm2m_xml_update(handle, XmlChange::kReplace, &alarm, file), 0) << "no such id";
  EXPECT_EQ(kvax_lwm2m_xml_update(handle, XmlChange::kRemove, &alarm, file), 0);
  EXPECT_EQ(read(file), before);

  ASSERT_EQ(kvax_lwm2m_xml_update(handle, XmlChange::kAdd, &alarm, file), 1);
  EXPECT_EQ(kvax_lwm2m_xml_update(handle, XmlChange::kAdd, &alarm, file), 0) << "twice";
  alarm.id = 0;
  ASSERT_EQ(kvax_lwm2m_xml_update(handle, XmlChange::kReplace, &alarm, file), 1);
  alarm.id = 2;
  ASSERT_EQ(kvax_lwm2m_xml_update(handle, XmlChange::kRemove, &alarm, file), 1);

  ObjectDescription back;
  ASSERT_EQ(kvax_lwm2m_xml_parse(handle, &back, file), 1);
  ASSERT_THAT(ids(back), ElementsAre(0, 1, 5));
  EXPECT_EQ(back.resources[0].name.view(), "Alarm");
  EXPECT_EQ(back.resources[0].type, DescriptionType::kBoolean);
  EXPECT_EQ(kvax::fs::exists("XML/30001.xml.new"), false);
}

// Cut anywhere, an update leaves the old description or the new one, never a broken file.
TEST_F(DescriptionTest, UpdateCutByPowerLeavesAWholeFile) {
  ObjectDescription tank;
  describe_tank(tank);
  ASSERT_EQ(kvax_lwm2m_xml_add(handle, &tank, "XML"), 1);
  ResourceDescription alarm;
  alarm.id = 5;
  ASSERT_TRUE(alarm.name.assign("Alarm"));
  bool finished = false;
  for (unsigned cut = 1; !finished && cut < 200; ++cut) {
    finished = !support::run_until_power_cut(cut, [&] {
      XmlHandle* own = nullptr;
      ASSERT_EQ(kvax_lwm2m_xml_init(
                    &own, [](XmlHandle*, uint32_t, void*) {}, nullptr),
                1);
      kvax_lwm2m_xml_update(own, XmlChange::kAdd, &alarm, "XML/30001.xml");
    });
    ObjectDescription back;
    ASSERT_EQ(kvax_lwm2m_xml_parse(handle, &back, "XML/30001.xml"), 1) << "cut " << cut;
    const size_t count = back.resources.size();
    EXPECT_TRUE(count == 3 || count == 4) << "cut " << cut;
    if (count == 4) {
      ASSERT_EQ(kvax_lwm2m_xml_update(handle, XmlChange::kRemove, &alarm, "XML/30001.xml"), 1);
    }
  }
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace lwm2m::xml
