// Decodes the raw data of a capture with LibRaw: `node decode.mjs CAPTURE OUT` writes the
// unprocessed mosaic to OUT (16-bit little-endian samples, raw_width per row) and prints its
// geometry as one JSON line.
import fs from 'fs';
import WebWorker from 'web-worker';

// The library runs LibRaw in a web worker; Node gets one through web-worker, started from a
// small module that lets the worker load its WebAssembly file from disk.
const loader = new URL('./worker-loader.mjs', import.meta.url);
globalThis.Worker = class extends WebWorker {
    constructor(url, options) {
        super(String(url).endsWith('/worker.js') ? loader : url, options);
    }
};
const { default: LibRaw } = await import('libraw-wasm');

const [input, output] = process.argv.slice(2);
const raw = new LibRaw();
try {
    await raw.open(new Uint8Array(fs.readFileSync(input)), {});
    const meta = await raw.metadata();
    const r = await raw.rawImageData();
    if (!r || !r.data) throw new Error('no raw data');
    fs.writeFileSync(output, Buffer.from(r.data.buffer, r.data.byteOffset, r.data.byteLength));
    console.log(JSON.stringify({
        camera: `${meta.camera_make} ${meta.camera_model}`,
        raw_width: r.raw_width, raw_height: r.raw_height, width: r.width, height: r.height,
        top_margin: r.top_margin, left_margin: r.left_margin,
    }));
    process.exit(0);
} catch (e) {
    console.error(String(e));
    process.exit(1);
}
