// Commands that this build's generated contract does not list yet (their C++ side comes
// later); everything else goes through the typed `invoke` of the page interface.
import { invoke } from '@hallwerk/ui-common/shell'

export const invokeLoose = invoke as unknown as (name: string, args?: object) => Promise<unknown>
