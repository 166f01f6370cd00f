import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import { bundledPackages } from '../packaging/bundled-packages.mjs';

// The built page lands in ../dist, from where the build embeds it into the executables.
const outDir = fileURLToPath(new URL('../dist', import.meta.url));

export default defineConfig({
  base: '/',
  // The build of the package names the file that lists the npm packages the page carries.
  plugins: [bundledPackages(process.env.QUILLERY_BUNDLED_PACKAGES)],
  // The development server (`npx vite`) serves the page alone; both hosts embed the built page.
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  build: {
    outDir,
    emptyOutDir: true,
    // Only index.html and the two images keep fixed names; everything else carries a content hash.
    assetsDir: 'assets',
    // Fonts stay files of their own (the style sheet refers to them), never inlined data URLs.
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['tests/unit/**/*.test.js'],
    // The tests wait for events, not for time; these bounds only end a test that hangs. A test
    // that imports the whole page can take seconds on a loaded two-core machine.
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
