// The commands of the family playlists, written by hallwerk-bridge-types from the command table and
// checked against it by the test bridge_clients_current; never edited: change the C++ and run
// scripts/bridge-clients.
import type { CommandArgs, CommandResult } from '@hallwerk/bridge'
import { invoke } from '../shell'

export function playlistAddQuestions(args: CommandArgs<'playlist_add_questions'>): Promise<CommandResult<'playlist_add_questions'>> {
  return invoke('playlist_add_questions', args)
}

export function playlistCreate(args: CommandArgs<'playlist_create'>): Promise<CommandResult<'playlist_create'>> {
  return invoke('playlist_create', args)
}

export function playlistDelete(args: CommandArgs<'playlist_delete'>): Promise<CommandResult<'playlist_delete'>> {
  return invoke('playlist_delete', args)
}

export function playlistDuplicate(args: CommandArgs<'playlist_duplicate'>): Promise<CommandResult<'playlist_duplicate'>> {
  return invoke('playlist_duplicate', args)
}

export function playlistIncludeScenario(args: CommandArgs<'playlist_include_scenario'>): Promise<CommandResult<'playlist_include_scenario'>> {
  return invoke('playlist_include_scenario', args)
}

export function playlistIncludeTopic(args: CommandArgs<'playlist_include_topic'>): Promise<CommandResult<'playlist_include_topic'>> {
  return invoke('playlist_include_topic', args)
}

export function playlistItemCopy(args: CommandArgs<'playlist_item_copy'>): Promise<CommandResult<'playlist_item_copy'>> {
  return invoke('playlist_item_copy', args)
}

export function playlistItemPlace(args: CommandArgs<'playlist_item_place'>): Promise<CommandResult<'playlist_item_place'>> {
  return invoke('playlist_item_place', args)
}

export function playlistItemRemove(args: CommandArgs<'playlist_item_remove'>): Promise<CommandResult<'playlist_item_remove'>> {
  return invoke('playlist_item_remove', args)
}

export function playlistItemReplaceWithNew(args: CommandArgs<'playlist_item_replace_with_new'>): Promise<CommandResult<'playlist_item_replace_with_new'>> {
  return invoke('playlist_item_replace_with_new', args)
}

export function playlistItemSetPi(args: CommandArgs<'playlist_item_set_pi'>): Promise<CommandResult<'playlist_item_set_pi'>> {
  return invoke('playlist_item_set_pi', args)
}

export function playlistItemSwap(args: CommandArgs<'playlist_item_swap'>): Promise<CommandResult<'playlist_item_swap'>> {
  return invoke('playlist_item_swap', args)
}

export function playlistItemsCopyTo(args: CommandArgs<'playlist_items_copy_to'>): Promise<CommandResult<'playlist_items_copy_to'>> {
  return invoke('playlist_items_copy_to', args)
}

export function playlistItemsMove(args: CommandArgs<'playlist_items_move'>): Promise<CommandResult<'playlist_items_move'>> {
  return invoke('playlist_items_move', args)
}

export function playlistItemsSetPriority(args: CommandArgs<'playlist_items_set_priority'>): Promise<CommandResult<'playlist_items_set_priority'>> {
  return invoke('playlist_items_set_priority', args)
}

export function playlistMove(args: CommandArgs<'playlist_move'>): Promise<CommandResult<'playlist_move'>> {
  return invoke('playlist_move', args)
}

export function playlistNodeCopy(args: CommandArgs<'playlist_node_copy'>): Promise<CommandResult<'playlist_node_copy'>> {
  return invoke('playlist_node_copy', args)
}

export function playlistNodeCopyTo(args: CommandArgs<'playlist_node_copy_to'>): Promise<CommandResult<'playlist_node_copy_to'>> {
  return invoke('playlist_node_copy_to', args)
}

export function playlistNodeInfo(args: CommandArgs<'playlist_node_info'>): Promise<CommandResult<'playlist_node_info'>> {
  return invoke('playlist_node_info', args)
}

export function playlistNodeMoveTo(args: CommandArgs<'playlist_node_move_to'>): Promise<CommandResult<'playlist_node_move_to'>> {
  return invoke('playlist_node_move_to', args)
}

export function playlistNodesAll(): Promise<CommandResult<'playlist_nodes_all'>> {
  return invoke('playlist_nodes_all')
}

export function playlistNoteSet(args: CommandArgs<'playlist_note_set'>): Promise<CommandResult<'playlist_note_set'>> {
  return invoke('playlist_note_set', args)
}

export function playlistNoteTargets(args: CommandArgs<'playlist_note_targets'>): Promise<CommandResult<'playlist_note_targets'>> {
  return invoke('playlist_note_targets', args)
}

export function playlistPrintData(args: CommandArgs<'playlist_print_data'>): Promise<CommandResult<'playlist_print_data'>> {
  return invoke('playlist_print_data', args)
}

export function playlistRename(args: CommandArgs<'playlist_rename'>): Promise<CommandResult<'playlist_rename'>> {
  return invoke('playlist_rename', args)
}

export function playlistRootCopyInto(args: CommandArgs<'playlist_root_copy_into'>): Promise<CommandResult<'playlist_root_copy_into'>> {
  return invoke('playlist_root_copy_into', args)
}

export function playlistRoots(): Promise<CommandResult<'playlist_roots'>> {
  return invoke('playlist_roots')
}

export function playlistSetArchived(args: CommandArgs<'playlist_set_archived'>): Promise<CommandResult<'playlist_set_archived'>> {
  return invoke('playlist_set_archived', args)
}

export function playlistSetComplex(args: CommandArgs<'playlist_set_complex'>): Promise<CommandResult<'playlist_set_complex'>> {
  return invoke('playlist_set_complex', args)
}

export function playlistSetMeta(args: CommandArgs<'playlist_set_meta'>): Promise<CommandResult<'playlist_set_meta'>> {
  return invoke('playlist_set_meta', args)
}

export function playlistSetNext(args: CommandArgs<'playlist_set_next'>): Promise<CommandResult<'playlist_set_next'>> {
  return invoke('playlist_set_next', args)
}

export function playlistSetPool(args: CommandArgs<'playlist_set_pool'>): Promise<CommandResult<'playlist_set_pool'>> {
  return invoke('playlist_set_pool', args)
}

export function playlistSetSkipped(args: CommandArgs<'playlist_set_skipped'>): Promise<CommandResult<'playlist_set_skipped'>> {
  return invoke('playlist_set_skipped', args)
}

export function playlistTree(args: CommandArgs<'playlist_tree'>): Promise<CommandResult<'playlist_tree'>> {
  return invoke('playlist_tree', args)
}

export function playlistUngroup(args: CommandArgs<'playlist_ungroup'>): Promise<CommandResult<'playlist_ungroup'>> {
  return invoke('playlist_ungroup', args)
}

export function playlistUsedItems(args: CommandArgs<'playlist_used_items'>): Promise<CommandResult<'playlist_used_items'>> {
  return invoke('playlist_used_items', args)
}
