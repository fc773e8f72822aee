// Decodes captured ktmoxpci-dds samples with the ROS 2 decoder of
// @foxglove/rosmsg2-serialization and the ROS 2 (Humble) definitions of
// @foxglove/rosmsg-msgs-common, as a ROS 2 tool would read them.
//   node decode.js TYPE FILE [TYPE FILE]...   (TYPE e.g. sensor_msgs/JointState)
// Prints one JSON object: {"TYPE": {"message": ..., "trailingBytes": bool}, ...}.
"use strict";
const fs = require("fs");
const { MessageReader } = require("@foxglove/rosmsg2-serialization");
const { ros2humble } = require("@foxglove/rosmsg-msgs-common");

const out = {};
const args = process.argv.slice(2);
for (let i = 0; i + 1 < args.length; i += 2) {
  const type = args[i];
  const root = ros2humble[type];
  if (root === undefined) throw new Error(`no definition of ${type}`);
  // The root first, then every definition it may name.
  const others = Object.values(ros2humble).filter((d) => d !== root);
  const reader = new MessageReader([root, ...others]);
  const message = reader.readMessage(fs.readFileSync(args[i + 1]));
  out[type] = { message, trailingBytes: reader.lastReadHadTrailingBytes() };
}
process.stdout.write(JSON.stringify(out, (_k, v) => (ArrayBuffer.isView(v) ? Array.from(v) : v)) + "\n");
