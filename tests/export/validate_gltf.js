// Runs the Khronos glTF validator on one .glb or .gltf file (with its external resources
// read from beside it) and prints its report as JSON on standard output.
// Usage: node validate_gltf.js VALIDATOR_MODULE_DIR FILE
const fs = require('fs');
const path = require('path');
const validator = require(path.resolve(process.argv[2], 'node_modules', 'gltf-validator'));
const file = process.argv[3];
validator
  .validateBytes(new Uint8Array(fs.readFileSync(file)), {
    uri: path.basename(file),
    maxIssues: 100,
    externalResourceFunction: (uri) =>
      new Promise((resolve, reject) => {
        fs.readFile(path.resolve(path.dirname(file), decodeURIComponent(uri)), (error, data) =>
          error ? reject(error.toString()) : resolve(new Uint8Array(data)));
      }),
  })
  .then((report) => process.stdout.write(JSON.stringify(report) + '\n'))
  .catch((error) => {
    process.stderr.write('validation failed: ' + error + '\n');
    process.exit(1);
  });
