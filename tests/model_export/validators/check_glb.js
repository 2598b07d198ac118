// check_glb.js REPORT FILE...: validates the binary glTF inside each b3dm (or
// .glb) file with the glTF validator, writes the issues to REPORT and exits
// with 1 when any file has an error.
const fs = require('fs');
const validator = require('gltf-validator');

async function main() {
  let failed = false;
  const lines = [];
  const log = (t) => lines.push(t);
  for (const file of process.argv.slice(3)) {
    const b = fs.readFileSync(file);
    let glb = b;
    if (b.toString('latin1', 0, 4) === 'b3dm') {
      const start = 28 + b.readUInt32LE(12) + b.readUInt32LE(16) + b.readUInt32LE(20) + b.readUInt32LE(24);
      glb = b.subarray(start);
    }
    const report = await validator.validateBytes(new Uint8Array(glb));
    const issues = report.issues;
    log(`${file}: errors=${issues.numErrors} warnings=${issues.numWarnings}`);
    for (const m of issues.messages) log(`  ${m.severity} ${m.code} ${m.pointer || ''} ${m.message}`);
    if (issues.numErrors > 0) failed = true;
  }
  fs.writeFileSync(process.argv[2], lines.join('\n') + '\n');
  process.exit(failed ? 1 : 0);
}
main().catch((e) => { console.error(String(e)); process.exit(2); });
