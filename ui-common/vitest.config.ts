import { defineConfig } from 'vitest/config'
import { clientAlias } from './src/viteBase'

export default defineConfig({
  resolve: { alias: clientAlias },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts'],
    testTimeout: 30_000,
  },
})
