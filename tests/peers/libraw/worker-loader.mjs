// Starts LibRaw's worker with a fetch that reads file: URLs (Node's fetch reads none).
import fs from 'fs';
import { fileURLToPath } from 'url';

const networkFetch = globalThis.fetch;
globalThis.fetch = async (url, options) => {
    const text = String(url);
    if (!text.startsWith('file:')) return networkFetch(url, options);
    return new Response(fs.readFileSync(fileURLToPath(text)), { headers: { 'Content-Type': 'application/wasm' } });
};
await import(new URL('./node_modules/libraw-wasm/dist/worker.js', import.meta.url).href);
