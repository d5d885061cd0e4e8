// The build and test settings both front ends share: one ES target, no inlined assets,
// no module-preload polyfill, and every file under assets/ named with a content tag (the
// files are cached for good, so a changed file must get a new name).
import type { UserConfig } from 'vite'

// The pages' clients of the command families (`@hallwerk/client/<family>`) and their index.
const CLIENT_DIR = decodeURIComponent(new URL('./client/', import.meta.url).pathname)
export const clientAlias = [
  { find: /^@hallwerk\/client$/, replacement: CLIENT_DIR + 'index.ts' },
  { find: /^@hallwerk\/client\/(.*)$/, replacement: CLIENT_DIR + '$1.ts' },
]

type Output = { manualChunks?: (id: string) => string | undefined }

export function frontEndConfig(opts: {
  base: string
  plugins: NonNullable<UserConfig['plugins']>
  define?: Record<string, unknown>
  output?: Output
  build?: Record<string, unknown>
  test?: Record<string, unknown>
}): UserConfig {
  return {
    base: opts.base,
    define: opts.define,
    plugins: opts.plugins,
    resolve: { alias: clientAlias },
    build: {
      outDir: 'dist',
      assetsDir: 'assets',
      assetsInlineLimit: 0,
      modulePreload: { polyfill: false },
      target: 'es2020',
      reportCompressedSize: false,
      ...opts.build,
      rollupOptions: {
        output: {
          entryFileNames: 'assets/[name]-[hash].js',
          chunkFileNames: 'assets/[name]-[hash].js',
          assetFileNames: 'assets/[name]-[hash][extname]',
          ...opts.output,
        },
      },
    },
    // Vitest's settings, beside Vite's own.
    ...({ test: { environment: 'node', include: ['src/**/*.test.ts'], testTimeout: 30_000, ...opts.test } } as object),
  }
}
