// Validates a JSON document against a JSON Schema (draft-07) with ajv, an
// validator independent of the daemon that wrote the schema.
//
//   node validate.mjs SCHEMA.json DOCUMENT.json
//
// Exit status 0 when the document is valid, 1 with ajv's errors on standard
// output when it is not, 2 when the schema itself does not compile.
import { readFileSync } from "node:fs";
import Ajv from "ajv";

const [schemaPath, documentPath] = process.argv.slice(2);
const schema = JSON.parse(readFileSync(schemaPath, "utf8"));
const document = JSON.parse(readFileSync(documentPath, "utf8"));

// The schema's integer formats ("uint32", "uint64", ...) and the editor's
// "x-" members are annotations; ajv is told so rather than guessing.
const ajv = new Ajv({ strict: false, allErrors: true, validateFormats: false });
let validate;
try {
  validate = ajv.compile(schema);
} catch (error) {
  console.log(`schema does not compile: ${error.message}`);
  process.exit(2);
}
if (validate(document)) {
  console.log("valid");
  process.exit(0);
}
console.log(JSON.stringify(validate.errors, null, 2));
process.exit(1);
